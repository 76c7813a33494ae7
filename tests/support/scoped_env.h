// An environment variable set for the life of the object, then restored.
// The spy modules read their settings from the environment.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kvtest {

class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::string &value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
    std::string name_;
    std::optional<std::string> previous_;
};

// Sets or (with an empty value) removes a variable, for this process and the
// modules it loads.
void setEnv(const std::string &name, const std::string &value);

// The lines of a text file; none when it does not exist.
std::vector<std::string> readLines(const std::string &path);

} // namespace kvtest
