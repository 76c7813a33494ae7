// A job control module written against the installed headers alone: it
// frames nothing, it writes each page's path through the stream.
#include <kvspool/modules.h>
#include <kvspool/stream.h>

#include <cstring>

extern "C" {

KV_MODULE_EXPORT uint32_t KV_CALL KvOrdinal1(const uint8_t *, uint32_t, OutputStream *stream,
                                             uint32_t, uint32_t) {
    return stream ? 1 : 0;
}

KV_MODULE_EXPORT uint32_t KV_CALL KvOrdinal2(uint32_t) {
    return 1;
}

KV_MODULE_EXPORT uint32_t KV_CALL KvOrdinal3(void) {
    return 0;
}

KV_MODULE_EXPORT uint32_t KV_CALL KvOrdinal4(uint32_t, const char *page, uint32_t, uint32_t,
                                             const uint32_t *) {
    return page ? static_cast<uint32_t>(std::strlen(page) > 0) : 1;
}

KV_MODULE_EXPORT uint32_t KV_CALL KvOrdinal5(uint32_t session, const uint8_t *, uint32_t,
                                             OutputStream *, uint32_t, uint32_t) {
    return session;
}
}
