// A small JSON writer for the command's --json forms: objects, arrays,
// strings (UTF-8 passed through, control bytes and bytes that start no
// well-formed sequence escaped), integers, booleans and null, with commas
// and indentation kept by the writer. The README documents the schemas.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace kvtool {

class JsonWriter {
public:
    explicit JsonWriter(std::FILE *out) : out_(out) {}

    JsonWriter &beginObject();
    JsonWriter &endObject();
    JsonWriter &beginArray();
    JsonWriter &endArray();
    // The name of the next member of the open object.
    JsonWriter &key(std::string_view name);

    JsonWriter &value(std::string_view text);
    JsonWriter &value(const char *text) { return value(std::string_view(text)); }
    JsonWriter &value(const std::string &text) { return value(std::string_view(text)); }
    JsonWriter &value(uint64_t n);
    JsonWriter &value(int64_t n);
    JsonWriter &value(uint32_t n) { return value(static_cast<uint64_t>(n)); }
    JsonWriter &value(int n) { return value(static_cast<int64_t>(n)); }
    JsonWriter &value(double n);
    JsonWriter &value(bool b);
    JsonWriter &null();

    // Ends the document with a line feed.
    void finish();

private:
    void separate();
    void open(char bracket);
    void close(char bracket);

    std::FILE *out_;
    std::vector<bool> first_; // per open container: nothing written in it yet
    bool afterKey_ = false;
};

// text as a JSON string, quotes included.
std::string JsonString(std::string_view text);

} // namespace kvtool
