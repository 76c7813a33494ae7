// The library a host links, loaded at run time: replay and sheets call the
// eight hook operations of a loaded libkvspool.so, so that what they play is
// the product itself and not the command's own copy of the core.
#pragma once

#include "kvspool/hooks.h"

#include <string>

namespace kvtool {

struct HookOperations {
    KvHandle (*startDoc)(KvHandle printer, uint32_t jobId) = nullptr;
    int (*writePrinter)(KvHandle job, void *buffer, uint32_t count, uint32_t *written) = nullptr;
    int (*startPage)(KvHandle job) = nullptr;
    int (*endPage)(KvHandle job) = nullptr;
    void (*endDoc)(KvHandle job) = nullptr;
    void (*abort)(KvHandle job) = nullptr;
    void (*close)(KvHandle job) = nullptr;
    int (*enable)(KvHookProc *table) = nullptr;
};

class HookLibrary {
public:
    // Loads the library given (a file), else the installed one beside the
    // command (<prefix>/lib), else the one of the build tree the command was
    // built in. Throws ToolError naming the file when it cannot be loaded or
    // lacks one of the eight operations.
    explicit HookLibrary(const std::string &given);
    ~HookLibrary();
    HookLibrary(const HookLibrary &) = delete;
    HookLibrary &operator=(const HookLibrary &) = delete;

    const std::string &path() const { return path_; }
    const HookOperations &hooks() const { return hooks_; }
    // The name the library gives itself (its DT_SONAME), else its file name.
    std::string soname() const;
    // The file the loader mapped, its symbolic links followed.
    std::string resolvedPath() const;

private:
    std::string path_;
    void *module_ = nullptr;
    HookOperations hooks_;
};

} // namespace kvtool
