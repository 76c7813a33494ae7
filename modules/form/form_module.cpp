// Form3Module: the stand-in form module.
//
// Ordinal 10 creates the replay file of a form-replay job and names it in
// the caller's buffer. The file starts with a 128-byte header whose first 4
// bytes give the offset of the job's output (128), then "KVFORM01", the form
// value, the form parameters and the document name. Ordinal 20 finishes the
// form: it appends a trailer with the form table and the first-page mark.
// Ordinal 9 cancels it: the replay file is removed.
//
// The module keeps nothing between calls (it is loaded for each one): the
// replay file of a form value is found again by its name, kvform-<value>.kvr
// in the directory $KVFORM_DIR, else the system's temp directory.
#include "kvspool/form.h"
#include "kvspool/modules.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

constexpr uint32_t kHeaderSize = 128;
constexpr uint32_t kPathCapacity = 260;
constexpr char kMagic[8] = {'K', 'V', 'F', 'O', 'R', 'M', '0', '1'};
constexpr char kTrailerMagic[8] = {'K', 'V', 'F', 'O', 'R', 'M', 'E', 'N'};

void put32(unsigned char *at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<unsigned char>(v >> (8 * i));
}

std::filesystem::path replayDirectory() {
    if (const char *dir = std::getenv("KVFORM_DIR"); dir && *dir)
        return dir;
    std::error_code ec;
    std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
    return ec ? std::filesystem::path(".") : temp;
}

std::string replayFile(uint32_t formValue) {
    char name[32];
    std::snprintf(name, sizeof name, "kvform-%08x.kvr", static_cast<unsigned>(formValue));
    return (replayDirectory() / name).string();
}

} // namespace

extern "C" {

KV_MODULE_EXPORT uint32_t KV_CALL KvOrdinal10(const FormParameters *form, const char *documentName,
                                              uint32_t formValue, char *replayPath) {
    if (!replayPath)
        return 0;
    std::string path = replayFile(formValue);
    if (path.size() >= kPathCapacity)
        return 0;
    unsigned char header[kHeaderSize] = {};
    put32(header, kHeaderSize);
    std::memcpy(header + 4, kMagic, sizeof kMagic);
    put32(header + 12, formValue);
    if (form)
        std::memcpy(header + 16, form, sizeof *form);
    if (documentName)
        std::strncpy(reinterpret_cast<char *>(header + 72), documentName, kHeaderSize - 72 - 1);
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (!file)
        return 0;
    bool written = std::fwrite(header, 1, sizeof header, file) == sizeof header;
    if (std::fclose(file) != 0 || !written) {
        std::remove(path.c_str());
        return 0;
    }
    std::memcpy(replayPath, path.c_str(), path.size() + 1);
    return 1;
}

KV_MODULE_EXPORT uint32_t KV_CALL KvOrdinal20(uint32_t formValue, const FormParameters *form,
                                              uint16_t count, const uint16_t *table,
                                              uint16_t firstPageMark) {
    std::FILE *file = std::fopen(replayFile(formValue).c_str(), "ab");
    if (!file)
        return 0;
    unsigned char trailer[8 + 4 + 2 + 2] = {};
    std::memcpy(trailer, kTrailerMagic, sizeof kTrailerMagic);
    put32(trailer + 8, form ? form->modelId : 0);
    trailer[12] = static_cast<unsigned char>(count);
    trailer[13] = static_cast<unsigned char>(count >> 8);
    trailer[14] = static_cast<unsigned char>(firstPageMark);
    trailer[15] = static_cast<unsigned char>(firstPageMark >> 8);
    bool written = std::fwrite(trailer, 1, sizeof trailer, file) == sizeof trailer;
    for (uint16_t i = 0; written && table && i < count; ++i) {
        unsigned char entry[2] = {static_cast<unsigned char>(table[i]),
                                  static_cast<unsigned char>(table[i] >> 8)};
        written = std::fwrite(entry, 1, sizeof entry, file) == sizeof entry;
    }
    return std::fclose(file) == 0 && written ? 1 : 0;
}

KV_MODULE_EXPORT uint32_t KV_CALL KvOrdinal9(uint32_t, const char *replayPath) {
    if (!replayPath || !*replayPath)
        return 0;
    return std::remove(replayPath) == 0 ? 1 : 0;
}

} // extern "C"
