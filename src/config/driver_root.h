// The driver's libraries and programs come from the printer-driver directory
// only. The settings blocks of a job come from whoever prints; the ini path
// they carry, and every module or program path composed from the ini file,
// is taken only when it lies inside that directory.
//
// The rules: the root is taken without its trailing separators ("/" stays
// "/"); a path is inside when the root and one separator are a prefix of it,
// compared component by component. A path is refused when it is not
// absolute or has an empty, "." or ".." component. Windows rules also take
// "\" as a separator; the path starts with "X:\" or "\\server\share\", and is
// refused with a "\\?\" or "\\.\" prefix, a ":" after the drive, or a
// component that ends in a dot or a blank; components compare as the file
// system compares names (plat::sameFileName). POSIX rules compare bytes.
// Under both, a last component that Windows reads as a device (CON, NUL,
// COM1, com1.ini, CONIN$, ...) is refused.
// Links are not resolved: a link inside the root is the administrator's.
#pragma once

#include "records/job_context.h"

#include <cstdint>

enum class PathRules : uint8_t { Posix, Windows };

#ifdef _WIN32
constexpr PathRules kPlatformPathRules = PathRules::Windows;
#else
constexpr PathRules kPlatformPathRules = PathRules::Posix;
#endif

// Whether path lies inside root by the rules. Both are terminated texts; a
// root that is not itself a well-formed absolute path contains nothing.
bool PathInsideRoot(const char *root, const char *path, PathRules rules = kPlatformPathRules);

// Whether a name read from the ini file may be put after the ini file's
// directory: neither absolute nor with a ".." component.
bool RelativeNameAcceptable(const char *name, PathRules rules = kPlatformPathRules);

// Whether path lies inside the printer-driver directory the platform
// answers. Refused when that directory cannot be obtained.
bool InsideDriverDirectory(const char *path);

// A refused path: reported for the job of the calling thread, if it has one
// (DriverPathScope), once per job through the message box, and that job
// marked failed. The refusal itself is the caller's: nothing is loaded or
// started from the path.
void RefuseDriverPath(const char *path);

// Names the job whose refusals the calling thread reports while the scope
// lasts; scopes nest.
class DriverPathScope {
public:
    explicit DriverPathScope(JobContext &job);
    ~DriverPathScope();
    DriverPathScope(const DriverPathScope &) = delete;
    DriverPathScope &operator=(const DriverPathScope &) = delete;

private:
    JobContext *previous_;
};
