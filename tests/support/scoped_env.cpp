/*
 * Changes an environment variable for the life of an object, and reads files as lines.
 */
#include "scoped_env.h"

#include <cstdlib>
#include <fstream>

#ifdef _WIN32
#include <windows.h>
#endif

namespace kvtest {

void setEnv(const std::string &name, const std::string &value) {
#ifdef _WIN32
    // The process environment and the C runtime's copy, which getenv reads, are both set; an empty
    // value removes the variable from each.
    SetEnvironmentVariableA(name.c_str(), value.empty() ? nullptr : value.c_str());
    _putenv_s(name.c_str(), value.c_str());
#else
    if (value.empty())
        unsetenv(name.c_str());
    else
        setenv(name.c_str(), value.c_str(), 1);
#endif
}

ScopedEnv::ScopedEnv(std::string name, const std::string &value) : name_(std::move(name)) {
    if (const char *old = std::getenv(name_.c_str()))
        previous_ = old;
    setEnv(name_, value);
}

ScopedEnv::~ScopedEnv() {
    // A variable that was missing before is removed again.
    setEnv(name_, previous_.value_or(""));
}

std::vector<std::string> readLines(const std::string &path) {
    std::vector<std::string> lines;
    // Binary mode keeps a "\r" before the newline in the line on Windows too.
    std::ifstream in(path, std::ios::binary);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

} // namespace kvtest
