// kvspool inspect: recognises the files the system writes and reads, and
// explains them. Each explainer prints to out and returns false when the
// file breaks its format (the problems are among what it printed).
#pragma once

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

// directory: where the file lies, for the files an index or a page names.
bool ExplainIndex(std::FILE *out, std::string_view bytes, const std::string &directory);
bool ExplainPageFile(std::FILE *out, std::string_view bytes, const std::string &directory);
bool ExplainSettingsFile(std::FILE *out, std::string_view bytes);
bool ExplainOutput(std::FILE *out, std::string_view bytes);
bool ExplainFormReplay(std::FILE *out, std::string_view bytes);
bool ExplainCapture(std::FILE *out, std::string_view bytes);

// Every interpreted field of a settings block, one per line, indented;
// with previous, only the fields whose value differs from it (a line says
// so when none does).
void PrintSettingsFields(std::FILE *out, const uint8_t *block, const uint8_t *previous = nullptr,
                         const char *indent = "  ");

// Shared helpers of the explainers.
// Whether bytes start with the spool file signature and hold more than it.
bool Signed(std::string_view bytes);
uint32_t LittleEndian(std::string_view bytes, size_t at, int width);
std::string Preview(std::string_view bytes, size_t limit = 48); // printable, quoted
std::string HexBytes(std::string_view bytes, size_t limit = 16);
std::string Count(uint64_t n, const char *one, const char *many);
std::string PageFlagsText(uint32_t flags);

} // namespace kvtool
