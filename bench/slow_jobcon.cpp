// A job control module that takes a set time for every page: the example
// module (libkvjobcon.so beside this one) does the work, and each page call
// then spins until it has taken $KVBENCH_PAGE_US microseconds (100 when
// unset), as a module that renders does, outside the job lock. For measuring
// a printer slower than the spooler side.
#include "kvspool/modules.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <dlfcn.h>
#include <string>

namespace {

using Open = uint32_t(KV_CALL *)(const uint8_t *, uint32_t, OutputStream *, uint32_t, uint32_t);
using Close = uint32_t(KV_CALL *)(uint32_t);
using Page = uint32_t(KV_CALL *)(uint32_t, const char *, uint32_t, uint32_t, const uint32_t *);
using Change = uint32_t(KV_CALL *)(uint32_t, const uint8_t *, uint32_t, OutputStream *, uint32_t,
                                   uint32_t);

// A pointer stays null when the library or that symbol is not found, and the matching export then
// returns 0.
struct Example {
    Open open = nullptr;
    Close close = nullptr;
    Page page = nullptr;
    Change change = nullptr;
};

const Example &Forward();

std::chrono::microseconds PageTime() {
    // Read once, on the first page call, so later changes to the variable have no effect. Text
    // that does not start with a number gives 0, and then nothing spins.
    static const long us = [] {
        const char *text = std::getenv("KVBENCH_PAGE_US");
        return text && *text ? std::strtol(text, nullptr, 10) : 100L;
    }();
    return std::chrono::microseconds(us);
}

} // namespace

extern "C" {

KV_MODULE_EXPORT uint32_t KV_CALL KvOrdinal1(const uint8_t *settings, uint32_t a,
                                             OutputStream *stream, uint32_t b, uint32_t c) {
    return Forward().open ? Forward().open(settings, a, stream, b, c) : 0;
}

KV_MODULE_EXPORT uint32_t KV_CALL KvOrdinal2(uint32_t session) {
    return Forward().close ? Forward().close(session) : 0;
}

KV_MODULE_EXPORT uint32_t KV_CALL KvOrdinal3(void) {
    return 0;
}

KV_MODULE_EXPORT uint32_t KV_CALL KvOrdinal4(uint32_t session, const char *pagePath,
                                             uint32_t lastUse, uint32_t zero,
                                             const uint32_t *jobIdAndFlags) {
    // The clock starts before the forwarded call, so the example's own time counts: with 100 set,
    // a call that takes 30 microseconds spins for about 70 more, and one that takes 120 does not
    // spin.
    const auto begin = std::chrono::steady_clock::now();
    const uint32_t result =
        Forward().page ? Forward().page(session, pagePath, lastUse, zero, jobIdAndFlags) : 0;
    while (std::chrono::steady_clock::now() - begin < PageTime()) {
    }
    return result;
}

KV_MODULE_EXPORT uint32_t KV_CALL KvOrdinal5(uint32_t session, const uint8_t *settings, uint32_t a,
                                             OutputStream *stream, uint32_t b, uint32_t c) {
    return Forward().change ? Forward().change(session, settings, a, stream, b, c) : 0;
}

} // extern "C"

namespace {

// The first call from an export loads the library; the static keeps the result, even a failed one,
// so there is no second try.
const Example &Forward() {
    static const Example example = [] {
        Example e;
        Dl_info self{};
        // The address of a function in this module gives the path it was loaded from.
        if (!dladdr(reinterpret_cast<void *>(&KvOrdinal4), &self) || !self.dli_fname)
            return e;
        std::string path = self.dli_fname;
        // Keeps the directory with its slash: "/a/b/slow.so" becomes "/a/b/libkvjobcon.so". With
        // no slash, npos + 1 wraps to 0 and the bare name is left to dlopen's search.
        path = path.substr(0, path.rfind('/') + 1) + "libkvjobcon.so";
        // RTLD_LOCAL keeps the library's KvOrdinal names, the same as those here, out of the
        // global scope. The handle is not closed, so the pointers stay valid.
        void *module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!module)
            return e;
        e.open = reinterpret_cast<Open>(dlsym(module, "KvOrdinal1"));
        e.close = reinterpret_cast<Close>(dlsym(module, "KvOrdinal2"));
        e.page = reinterpret_cast<Page>(dlsym(module, "KvOrdinal4"));
        e.change = reinterpret_cast<Change>(dlsym(module, "KvOrdinal5"));
        return e;
    }();
    return example;
}

} // namespace
