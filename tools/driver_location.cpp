#include "driver_location.h"

#include "input_file.h"
#include "scratch.h"
#include "tool_error.h"

#include <filesystem>

namespace kvtool {

namespace fs = std::filesystem;

namespace {

constexpr const char *kIniName = "driver.ini";

// A file, or a directory's driver.ini; empty when there is none.
fs::path IniAt(const fs::path &place) {
    std::error_code error;
    if (fs::is_directory(place, error))
        return fs::is_regular_file(place / kIniName, error) ? place / kIniName : fs::path();
    return fs::is_regular_file(place, error) ? place : fs::path();
}

// Symbolic links are resolved as well, so a linked ini file yields the directory of its target. If
// resolving fails, the result is an empty string.
std::string Absolute(const fs::path &path) {
    std::error_code error;
    fs::path full = fs::weakly_canonical(fs::absolute(path, error), error);
    return full.string();
}

} // namespace

std::string FindDriverIni(const std::string &given) {
    if (!given.empty()) {
        fs::path ini = IniAt(given);
        if (ini.empty()) {
            // what stands there instead, when something does
            std::error_code error;
            const std::string place =
                fs::is_directory(given, error) ? (fs::path(given) / kIniName).string() : given;
            const std::string why = NotAFile(place);
            if (why.rfind("is ", 0) == 0)
                throw ToolError(place + ": " + why + ", not a driver ini file");
            throw ToolError(given + ": no driver ini file there (a file, or a directory with " +
                            kIniName + ")");
        }
        return Absolute(ini);
    }
    if (auto fromEnvironment = Environment("KVSPOOL_DRIVER")) {
        fs::path ini = IniAt(*fromEnvironment);
        if (ini.empty())
            throw ToolError("$KVSPOOL_DRIVER=" + *fromEnvironment + ": no driver ini file there");
        return Absolute(ini);
    }
    std::error_code error;
    fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (!error) {
        fs::path bin = self.parent_path();
        for (const fs::path &candidate : {bin.parent_path() / "examples" / "driver",
                                          bin.parent_path() / "share" / "kvspool" / "driver"}) {
            fs::path ini = IniAt(candidate);
            if (!ini.empty())
                return Absolute(ini);
        }
    }
    throw ToolError("no driver found: give --driver DIR (a directory with driver.ini and the "
                    "modules it names) or set KVSPOOL_DRIVER");
}

} // namespace kvtool
