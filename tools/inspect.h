// kvspool inspect: recognises the files the system writes and reads, and
// explains them. Each explainer prints to its options' out and returns false
// when the file breaks its format (the problems are among what it printed).
// With a JSON writer it also writes what it decoded, field by field, as
// members of the file's open object (docs/json.md has the schema).
#pragma once

#include "json_writer.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace kvtool {

enum class FileKind { Unknown, Index, Page, Settings, Output, FormReplay, Capture };

// What the bytes look like; Unknown when they fit none of the kinds.
FileKind RecogniseFile(std::string_view bytes);
const char *FileKindName(FileKind kind);
// "index", "page", ... as --as takes them; Unknown for anything else.
FileKind FileKindByName(const std::string &name);

// What every explainer is given besides the file's bytes: an option of
// inspect's that changes an explanation is a member here.
struct ExplainOptions {
    std::FILE *out = stdout;     // where the explanation is printed
    std::string directory = "."; // where the file lies, for the files an index or a page names
    JsonWriter *json = nullptr;  // the file's open --json object; null: the text alone
};

bool ExplainIndex(std::string_view bytes, const ExplainOptions &o);
bool ExplainPageFile(std::string_view bytes, const ExplainOptions &o);
bool ExplainSettingsFile(std::string_view bytes, const ExplainOptions &o);
bool ExplainOutput(std::string_view bytes, const ExplainOptions &o);
bool ExplainFormReplay(std::string_view bytes, const ExplainOptions &o);
bool ExplainCapture(std::string_view bytes, const ExplainOptions &o);

// Every interpreted field of a settings block, one per line, indented;
// with previous, only the fields whose value differs from it (a line says
// so when none does). With json, the same fields as an array of
// {"offset", "name", "value"} (the value as the line shows it).
void PrintSettingsFields(std::FILE *out, const uint8_t *block, const uint8_t *previous = nullptr,
                         const char *indent = "  ", JsonWriter *json = nullptr);

// A header field for --json, an element of an open array: {"offset",
// "name", "value", "text"}, text (what the line says besides the value)
// left out when empty. Nothing without a writer.
template <class Value>
void JsonField(JsonWriter *json, size_t offset, std::string_view name, const Value &value,
               std::string_view text = {}) {
    if (!json)
        return;
    json->beginObject().key("offset").value(static_cast<uint64_t>(offset)).key("name").value(name);
    json->key("value").value(value);
    if (!text.empty())
        json->key("text").value(text);
    json->endObject();
}

// Opens the --json object of an item of a stream (printer output, capture)
// at offset at, an element of an open array; the caller adds its members
// and closes it. False without a writer.
inline bool JsonItem(JsonWriter *json, size_t at, const char *kind) {
    if (json)
        json->beginObject().key("offset").value(static_cast<uint64_t>(at)).key("item").value(kind);
    return json != nullptr;
}

// Shared helpers of the explainers.
// Whether bytes start with the spool file signature and hold more than it.
bool Signed(std::string_view bytes);
uint32_t LittleEndian(std::string_view bytes, size_t at, int width);
std::string Preview(std::string_view bytes, size_t limit = 48); // printable, quoted
std::string HexBytes(std::string_view bytes, size_t limit = 16);
std::string Count(uint64_t n, const char *one, const char *many);
std::string PageFlagsText(uint32_t flags);

} // namespace kvtool
