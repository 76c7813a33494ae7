// Running a piece of a test as a caller without rights beyond the file
// modes. The suite usually runs as root, for whom a directory's mode decides
// nothing: the piece runs in a forked child that, when it is root, takes the
// user and group "nobody" (65534) for good. Everything the piece must write
// has to be open to others (OpenToEveryone); as an ordinary user the child
// keeps its identity and the modes hold for it anyway.
#pragma once

#ifndef _WIN32
#include <functional>
#include <string>

namespace kvtest {

// Runs body in the child and returns what it returned (empty for success),
// or a description of how the child failed.
std::string RunUnprivileged(const std::function<std::string()> &body);

// Makes directory and everything below it readable and writable by anyone.
void OpenToEveryone(const std::string &directory);

// Takes the write permission away from directory, for everyone.
void MakeReadOnly(const std::string &directory);

} // namespace kvtest
#endif
