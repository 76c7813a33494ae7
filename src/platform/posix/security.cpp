// The job's temp-file security on POSIX: the file mode 0600, so only the user
// the job runs as (and root) can reach the files. Applied by name to an
// existing file (through the descriptor the name service still holds for
// it, when it does), and by createFile to a file it creates. Both creators
// make their files with that mode, which the umask can only narrow: the mode
// is set again only when the umask, read once as the job builds its security,
// takes one of its bits (or cannot be read). A umask that the host narrows to
// the owner's own bits in the middle of a job gives that job's later files a
// narrower mode, never a wider one; the job's opens of such a file fail.
#include "backend.h"
#include "descriptor.h"
#include "file_object.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace plat::posix {

namespace {

// The umask, from the kernel's status of the process: umask() itself cannot
// be read without being set, which would give another thread's creation in
// between a wider mode. Without that line (an older kernel), -1.
int currentUmask() {
    Descriptor status(open("/proc/self/status", O_RDONLY | O_CLOEXEC));
    if (!status.valid())
        return -1;
    char text[4096];
    size_t length = 0;
    for (ssize_t n; length < sizeof text - 1 &&
                    (n = read(status.get(), text + length, sizeof text - 1 - length)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        length += static_cast<size_t>(n);
    }
    text[length] = '\0';
    const char *line = std::strstr(text, "\nUmask:");
    if (!line)
        return -1;
    char *end = nullptr;
    const long mask = std::strtol(line + 7, &end, 8);
    return end != line + 7 && mask >= 0 && mask <= 0777 ? static_cast<int>(mask) : -1;
}

} // namespace

TempFileSecurity *buildTempFileSecurity() {
    const int mask = currentUmask();
    auto *security = new (std::nothrow) TempFileSecurity{
        kTempFileMode, mask >= 0 && (static_cast<mode_t>(mask) & kTempFileMode) == 0};
    if (!security)
        setLastError(kErrorNotEnoughMemory);
    return security;
}

void freeTempFileSecurity(TempFileSecurity *security) {
    delete security;
}

int applyTempFileSecurity(const TempFileSecurity *security, const char *path) {
    if (!security || !path) {
        setLastError(kErrorInvalidParameter);
        return 0;
    }
    // the name service's file still open on this thread needs no path lookup,
    // and no change when it was made with the mode asked for
    int created = createdFile(path);
    if (created >= 0 && security->createdExact && security->mode == kTempFileMode)
        return 1;
    if ((created >= 0 ? fchmod(created, security->mode) : chmod(path, security->mode)) != 0)
        return failWithErrno(errno);
    return 1;
}

} // namespace plat::posix
