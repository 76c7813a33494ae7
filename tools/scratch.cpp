#include "scratch.h"

#include "interrupt_watch.h"

#include "tool_error.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sys/syscall.h>
#include <system_error>
#include <unistd.h>

namespace kvtool {

namespace fs = std::filesystem;

namespace {

// Guards both the set of scratch directories and the pending output path.
std::mutex placesLock;
std::set<std::string> &ScratchPlaces() {
    static std::set<std::string> places;
    return places;
}
std::string &PendingOutput() {
    static std::string path;
    return path;
}

} // namespace

ScratchDir::ScratchDir(const std::string &purpose) {
    std::error_code error;
    fs::path base = fs::temp_directory_path(error);
    if (error)
        base = "/tmp";
    std::string pattern = (base / ("kvspool-" + purpose + "-XXXXXX")).string();
    // mkdtemp writes the final name into the pattern and makes the directory for this user alone.
    if (!mkdtemp(pattern.data()))
        throw ToolError(base.string() + ": cannot make a scratch directory there (" +
                        std::generic_category().message(errno) + ")");
    path_ = pattern;
    std::lock_guard<std::mutex> hold(placesLock);
    ScratchPlaces().insert(path_);
}

ScratchDir::~ScratchDir() {
    // the place stays listed while it goes, and the list is not held meanwhile:
    // a second signal may come and take what is left at once
    RemoveTree(path_.c_str());
    std::lock_guard<std::mutex> hold(placesLock);
    ScratchPlaces().erase(path_);
}

std::string ScratchDir::sub(const std::string &name) const {
    fs::path dir = fs::path(path_) / name;
    std::error_code error;
    fs::create_directories(dir, error);
    if (error)
        throw ToolError(dir.string() + ": cannot be made (" + error.message() + ")");
    return dir.string();
}

EnvironmentScope::EnvironmentScope(const char *name, const std::string &value) : name_(name) {
    // An unset variable leaves previous_ empty, and the destructor then unsets it instead of
    // setting it to "".
    if (const char *old = std::getenv(name))
        previous_ = old;
    setenv(name, value.c_str(), 1);
}

EnvironmentScope::~EnvironmentScope() {
    if (previous_)
        setenv(name_.c_str(), previous_->c_str(), 1);
    else
        unsetenv(name_.c_str());
}

std::optional<std::string> Environment(const char *name) {
    const char *value = std::getenv(name);
    if (!value || !*value)
        return std::nullopt;
    return std::string(value);
}

namespace {

bool SpoolFileName(const std::string &name) {
    // Prefix and suffix take 7 characters, so at least one must stand between them: "DSP1.tmp"
    // fits, "DSP.tmp" does not.
    return name.size() > 7 && name.compare(0, 3, "DSP") == 0 &&
           name.compare(name.size() - 4, 4, ".tmp") == 0;
}

} // namespace

std::string ReadOwnFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> SpoolFilesIn(const std::string &directory) {
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(directory, error), end; !error && it != end;
         it.increment(error)) {
        std::string name = it->path().filename().string();
        if (SpoolFileName(name))
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

void SetPendingOutput(const std::string &path) {
    std::lock_guard<std::mutex> hold(placesLock);
    PendingOutput() = path;
}

int CreatePendingOutput(std::string &pattern) {
    // made and named under the lock a second signal reads the name under:
    // it finds either no file or the file and its name
    std::lock_guard<std::mutex> hold(placesLock);
    // once a signal has come, nothing new is made for a second one to miss
    if (InterruptSignal() != 0) {
        errno = EINTR;
        return -1;
    }
    const int fd = mkstemp(pattern.data());
    if (fd >= 0)
        PendingOutput() = pattern;
    return fd;
}

std::vector<std::string> ScratchPlacesNow() {
    std::lock_guard<std::mutex> hold(placesLock);
    return {ScratchPlaces().begin(), ScratchPlaces().end()};
}

std::string PendingOutputNow() {
    std::lock_guard<std::mutex> hold(placesLock);
    return PendingOutput();
}

namespace {

// The records getdents64 fills.
struct DirectoryEntry {
    uint64_t inode;
    int64_t next;
    unsigned short length;
    unsigned char type;
    char name[1];
};

// Below scratch/registry/HKEY_LOCAL_MACHINE/SOFTWARE/KORVA/PRINTER/<driver>
// there is nothing; a deeper tree is no scratch directory of ours.
constexpr int kDepth = 12;
// Looks at a directory again while names keep coming in it.
constexpr int kLooks = 64;

bool Dot(const char *name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Removes what the directory open as fd holds; true once a look finds it empty.
bool EmptyDirectory(int fd, int depth) {
    alignas(8) char buffer[8192];
    for (int look = 0; look < kLooks; ++look) {
        bool found = false;
        if (lseek(fd, 0, SEEK_SET) < 0)
            return false;
        for (;;) {
            long got = syscall(SYS_getdents64, fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            for (long at = 0; at < got;) {
                auto *entry = reinterpret_cast<DirectoryEntry *>(buffer + at);
                at += entry->length;
                if (Dot(entry->name))
                    continue;
                found = true;
                if (unlinkat(fd, entry->name, 0) == 0 || errno == ENOENT)
                    continue;
                if (depth == 0)
                    return false;
                int sub = openat(fd, entry->name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (sub >= 0) {
                    EmptyDirectory(sub, depth - 1);
                    close(sub);
                }
                unlinkat(fd, entry->name, AT_REMOVEDIR);
            }
        }
        if (!found)
            return true;
    }
    return false;
}

} // namespace

bool RemoveTree(const char *path) {
    for (int look = 0; look < kLooks; ++look) {
        int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return errno == ENOENT || unlink(path) == 0 || errno == ENOENT;
        EmptyDirectory(fd, kDepth);
        close(fd);
        // a name made after the last look keeps the directory: look again
        if (rmdir(path) == 0 || errno == ENOENT)
            return true;
        if (errno != ENOTEMPTY && errno != EEXIST)
            return false;
    }
    return false;
}

} // namespace kvtool
