// What ThreadSanitizer reports wrongly in the programs that run many jobs at
// once; compiled into those programs (a static library's member would not be
// linked).
//
// The runtime counts an mmap as a write of the mapped bytes, and clears that
// at the munmap only in whole shadow pages: a view of a small spool file
// leaves its "write" behind. Modules are loaded for one use: when the dynamic
// loader, whose own mappings the runtime never sees, maps one where another
// job's view was, the module's first read of its own data is taken for a race
// with that old mmap, although the kernel unmapped the one before it mapped
// the other. A mapping that two threads really share without ordering shows
// its race on the pointer they pass besides. (The runtime's mmap is its
// interceptor, "__interceptor_mmap" here: the name the rule matches.)
#if defined(__SANITIZE_THREAD__)
#define KV_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KV_TSAN 1
#endif
#endif

#ifdef KV_TSAN
// seen by the runtime only when the program exports it
extern "C" __attribute__((visibility("default"))) const char *__tsan_default_suppressions() {
    return "race:*interceptor_mmap$\n";
}
#endif
