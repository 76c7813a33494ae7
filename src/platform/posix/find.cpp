// Directory search by pattern: "<dir>/<name>", the name with '*' and '?'.
//
// Names match as on Windows: without regard to case, "*.*" matching every
// name, '[' and '\' standing for themselves. Where Windows differs: "." and
// ".." are never returned, 8.3 short names do not exist, and an entry that
// vanishes between listing and stat is left out. Entries are files and
// directories alike, in the order the directory lists them.
#include "backend.h"
#include "handle.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <memory>
#include <new>
#include <string>
#include <sys/stat.h>

namespace plat::posix {

namespace {

struct SearchObject : HandleObject {
    static constexpr Type kType = Type::Search;
    SearchObject(DIR *d, std::string p) : HandleObject(kType), dir(d), pattern(std::move(p)) {}
    ~SearchObject() override { closedir(dir); }
    DIR *dir;
    std::string pattern; // fnmatch form of the name part
};

// The name part in fnmatch form: only '*' and '?' are wild.
std::string matchPattern(const char *name) {
    if (std::strcmp(name, "*.*") == 0)
        return "*";
    std::string pattern;
    for (const char *c = name; *c; ++c) {
        if (*c == '[' || *c == ']' || *c == '\\')
            pattern += '\\';
        pattern += *c;
    }
    return pattern;
}

// The next entry that matches, or false at the end (errno 0) or on an error.
bool nextMatch(SearchObject &search, FindData *found) {
    for (;;) {
        errno = 0;
        dirent *entry = readdir(search.dir);
        if (!entry)
            return false;
        const char *name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        if (fnmatch(search.pattern.c_str(), name, FNM_CASEFOLD) != 0)
            continue;
        size_t length = std::strlen(name);
        if (length >= sizeof(found->name))
            continue;
        struct stat st {};
        if (fstatat(dirfd(search.dir), name, &st, 0) != 0 &&
            fstatat(dirfd(search.dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (found) {
            std::memcpy(found->name, name, length + 1);
            found->lastWriteTime = static_cast<int64_t>(st.st_mtim.tv_sec);
        }
        return true;
    }
}

} // namespace

Handle findFirstFile(const char *pattern, FindData *found) {
    if (!pattern) {
        setLastError(kErrorInvalidParameter);
        return kInvalidHandle;
    }
    const char *slash = std::strrchr(pattern, '/');
    std::string dir = !slash ? "." : slash == pattern ? "/" : std::string(pattern, slash);
    const char *name = slash ? slash + 1 : pattern;
    if (!*name) {
        setLastError(kErrorFileNotFound);
        return kInvalidHandle;
    }
    // Everything that may throw comes before the directory is open or after
    // the search object owns it: the barrier above never leaks it.
    std::string match = matchPattern(name);
    DIR *d = opendir(dir.c_str());
    if (!d) {
        if (errno == ENOENT || errno == ENOTDIR)
            setLastError(kErrorPathNotFound);
        else
            failWithErrno(errno);
        return kInvalidHandle;
    }
    std::unique_ptr<SearchObject> search(new (std::nothrow) SearchObject(d, std::move(match)));
    if (!search) {
        closedir(d);
        setLastError(kErrorNotEnoughMemory);
        return kInvalidHandle;
    }
    if (!nextMatch(*search, found)) {
        int error = errno;
        search.reset();
        if (error)
            failWithErrno(error);
        else
            setLastError(kErrorFileNotFound);
        return kInvalidHandle;
    }
    setLastError(kErrorSuccess);
    return static_cast<HandleObject *>(search.release());
}

int findNextFile(Handle search, FindData *found) {
    auto *s = handleAs<SearchObject>(search);
    if (!s)
        return 0;
    if (!nextMatch(*s, found)) {
        if (errno)
            return failWithErrno(errno);
        setLastError(kErrorNoMoreFiles);
        return 0;
    }
    return 1;
}

int findClose(Handle search) {
    auto *s = handleAs<SearchObject>(search);
    if (!s)
        return 0;
    delete s;
    return 1;
}

} // namespace plat::posix
