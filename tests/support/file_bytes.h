// Whole files as bytes, for tests that look at what a job wrote or lay out
// what it reads.
#pragma once

#include <string>

namespace kvtest {

// The file's bytes; empty when it cannot be read.
std::string ReadFile(const std::string &path);
// Replaces the file's contents with bytes.
void WriteFile(const std::string &path, const std::string &bytes);

} // namespace kvtest
