#include "scratch.h"

#include "tool_error.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <unistd.h>

namespace kvtool {

namespace fs = std::filesystem;

ScratchDir::ScratchDir(const std::string &purpose) {
    std::error_code error;
    fs::path base = fs::temp_directory_path(error);
    if (error)
        base = "/tmp";
    std::string pattern = (base / ("kvspool-" + purpose + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data()))
        throw ToolError(base.string() + ": cannot make a scratch directory there (" +
                        std::generic_category().message(errno) + ")");
    path_ = pattern;
}

ScratchDir::~ScratchDir() {
    std::error_code error;
    fs::remove_all(path_, error);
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

std::vector<std::string> SpoolFilesIn(const std::string &directory) {
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(directory, error), end; !error && it != end;
         it.increment(error)) {
        std::string name = it->path().filename().string();
        if (name.size() > 7 && name.compare(0, 3, "DSP") == 0 &&
            name.compare(name.size() - 4, 4, ".tmp") == 0)
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace kvtool
