// The one kind of failure the command reports: a message for the person at
// the terminal, naming the input and, where there is one, its line.
#pragma once

#include <stdexcept>
#include <string>

namespace kvtool {

class ToolError : public std::runtime_error {
public:
    explicit ToolError(const std::string &message) : std::runtime_error(message) {}
};

// "file:line: message", or "file: message" when the line is not known (0).
inline std::string Located(const std::string &input, unsigned line, const std::string &message) {
    if (line == 0)
        return input + ": " + message;
    return input + ":" + std::to_string(line) + ": " + message;
}

} // namespace kvtool
