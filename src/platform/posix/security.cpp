// The job's temp-file security on POSIX: the file mode 0600, so only the user
// the job runs as (and root) can reach the files. Applied by name to an
// existing file (through the descriptor the name service still holds for
// it, when it does), and by createFile to a file it creates.
#include "backend.h"
#include "file_object.h"

#include <cerrno>
#include <new>
#include <sys/stat.h>

namespace plat::posix {

TempFileSecurity *buildTempFileSecurity() {
    auto *security = new (std::nothrow) TempFileSecurity{kTempFileMode};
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
    // the name service's file still open on this thread needs no path lookup
    int created = createdFile(path);
    if ((created >= 0 ? fchmod(created, security->mode) : chmod(path, security->mode)) != 0)
        return failWithErrno(errno);
    return 1;
}

} // namespace plat::posix
