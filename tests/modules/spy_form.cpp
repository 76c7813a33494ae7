// A form module that records its calls (KV_SPY_FORM_LOG). Ordinal 10 writes
// KV_SPY_FORM_FILE as the replay path and, unless KV_SPY_FORM_NOFILE is set,
// creates that file with the leading offset KV_SPY_FORM_OFFSET (default 4);
// KV_SPY_FORM_RESULT is its result (default 1); KV_SPY_FORM_UNTERMINATED
// fills the whole path buffer without a terminator.
#include "kvspool/form.h"
#include "kvspool/modules.h"
#include "spy_common.h"

#include <cstring>

namespace {
constexpr const char *kLog = "KV_SPY_FORM_LOG";

std::string form(const FormParameters *f) {
    return f ? spy::hex(f, sizeof *f) : "null";
}
} // namespace

extern "C" {

KV_MODULE_EXPORT uint32_t KV_CALL KvOrdinal10(const FormParameters *f, const char *documentName,
                                              uint32_t formValue, char *replayPath) {
    spy::log(kLog, "10 value=" + std::to_string(formValue) + " doc=" + spy::text(documentName) +
                       " form=" + form(f));
    if (spy::isSet("KV_SPY_FORM_UNTERMINATED")) {
        std::memset(replayPath, 'x', 260);
        return 1;
    }
    std::string path = spy::setting("KV_SPY_FORM_FILE");
    if (replayPath && path.size() < 260)
        std::memcpy(replayPath, path.c_str(), path.size() + 1);
    if (!path.empty() && !spy::isSet("KV_SPY_FORM_NOFILE")) {
        if (std::FILE *file = std::fopen(path.c_str(), "wb")) {
            uint32_t offset = static_cast<uint32_t>(spy::number("KV_SPY_FORM_OFFSET", 4));
            std::fwrite(&offset, 1, 4, file);
            std::fclose(file);
        }
    }
    return static_cast<uint32_t>(spy::number("KV_SPY_FORM_RESULT", 1));
}

KV_MODULE_EXPORT uint32_t KV_CALL KvOrdinal20(uint32_t formValue, const FormParameters *f,
                                              uint16_t count, const uint16_t *table,
                                              uint16_t firstPageMark) {
    std::string entries;
    for (uint16_t i = 0; table && i < count; ++i)
        entries.append(i ? "," : "").append(std::to_string(table[i]));
    spy::log(kLog, "20 value=" + std::to_string(formValue) + " count=" + std::to_string(count) +
                       " table=" + (table ? "[" + entries + "]" : "null") +
                       " mark=" + std::to_string(firstPageMark) + " form=" + form(f));
    return 1;
}

KV_MODULE_EXPORT uint32_t KV_CALL KvOrdinal9(uint32_t value, const char *replayPath) {
    spy::log(kLog, "9 value=" + std::to_string(value) + " path=" + spy::text(replayPath));
    return 1;
}

} // extern "C"
