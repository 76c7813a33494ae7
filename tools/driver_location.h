// Where the command finds the example driver: the ini file whose directory
// holds the stand-in modules it names.
#pragma once

#include <string>

namespace kvtool {

// The driver ini to use: the one given (a file, or a directory holding
// driver.ini), else $KVSPOOL_DRIVER, else the example driver beside the
// command (the build tree's examples/driver, or the installed
// share/kvspool/driver). Always an absolute path. Throws ToolError when
// none exists.
std::string FindDriverIni(const std::string &given);

} // namespace kvtool
