/*
 * Writes JSON straight to a stream as the calls arrive, keeping only the nesting in memory. Keys,
 * values and opening brackets first go through separate(), which places commas, line breaks and
 * indentation from two pieces of state: the first_ stack, one entry per open container, and
 * afterKey_. The caller must pair begin and end calls and follow each key with one value or
 * container, as the writer does not check this.
 */
#include "json_writer.h"

#include <cinttypes>

namespace kvtool {

namespace {

// The length of the well-formed UTF-8 sequence at text[at], 0 when none starts there.
size_t Utf8Length(std::string_view text, size_t at) {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char c = byte(at);
    // The lead byte gives the length: E2 shifted right by 4 is E, so three bytes. A continuation
    // byte such as 82 matches no case and gives 0.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    // Also refuses a sequence cut off by the end of the text, and the leads C0 and C1, which could
    // only spell ASCII in two bytes.
    if (n == 0 || at + n > text.size() || (n == 2 && c < 0xC2))
        return 0;
    for (size_t i = 1; i < n; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return 0;
    }
    return n;
}

} // namespace

std::string JsonString(std::string_view text) {
    std::string out = "\"";
    for (size_t at = 0; at < text.size();) {
        auto c = static_cast<unsigned char>(text[at]);
        size_t n = Utf8Length(text, at);
        char escape[8];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F || n == 0) {
            // a byte that is no character: U+00NN, as a reader sees the byte
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
            at += 1;
            continue;
        } else {
            out.append(text.substr(at, n));
            at += n;
            continue;
        }
        at += 1;
    }
    return out + "\"";
}

void JsonWriter::separate() {
    // A value after its key stays on the key's line; the key has already written the comma and
    // indentation for the pair.
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (first_.empty())
        return;
    if (!first_.back())
        std::fputc(',', out_);
    first_.back() = false;
    std::fprintf(out_, "\n%*s", static_cast<int>(2 * first_.size()), "");
}

void JsonWriter::open(char bracket) {
    // Must precede the push, so that the bracket is placed as an element of the enclosing
    // container.
    separate();
    std::fputc(bracket, out_);
    first_.push_back(true);
}

void JsonWriter::close(char bracket) {
    bool empty = first_.back();
    // Popped before indenting, so the closing bracket lines up with the parent's level. An empty
    // container closes on the same line, as {} or [].
    first_.pop_back();
    if (!empty)
        std::fprintf(out_, "\n%*s", static_cast<int>(2 * first_.size()), "");
    std::fputc(bracket, out_);
}

JsonWriter &JsonWriter::beginObject() {
    open('{');
    return *this;
}
JsonWriter &JsonWriter::endObject() {
    close('}');
    return *this;
}
JsonWriter &JsonWriter::beginArray() {
    open('[');
    return *this;
}
JsonWriter &JsonWriter::endArray() {
    close(']');
    return *this;
}

JsonWriter &JsonWriter::key(std::string_view name) {
    separate();
    std::fprintf(out_, "%s: ", JsonString(name).c_str());
    afterKey_ = true;
    return *this;
}

JsonWriter &JsonWriter::value(std::string_view text) {
    separate();
    std::fputs(JsonString(text).c_str(), out_);
    return *this;
}

JsonWriter &JsonWriter::value(uint64_t n) {
    separate();
    std::fprintf(out_, "%" PRIu64, n);
    return *this;
}

JsonWriter &JsonWriter::value(int64_t n) {
    separate();
    std::fprintf(out_, "%" PRId64, n);
    return *this;
}

JsonWriter &JsonWriter::value(double n) {
    separate();
    std::fprintf(out_, "%.3f", n);
    return *this;
}

JsonWriter &JsonWriter::value(bool b) {
    separate();
    std::fputs(b ? "true" : "false", out_);
    return *this;
}

JsonWriter &JsonWriter::null() {
    separate();
    std::fputs("null", out_);
    return *this;
}

void JsonWriter::finish() {
    std::fputc('\n', out_);
}

} // namespace kvtool
