// How the message program's command line and program file are composed, apart
// from the start itself so both can be checked without starting anything.
#pragma once

#include <cstdint>
#include <string>

namespace plat::win32 {

// The command line for tokens[0..count): the program path as it stands,
// quoted only when it holds a blank or a tab; every other token as it stands
// unless it is empty or holds a blank, a tab or a quote, then quoted by the
// rules CommandLineToArgvW reads it with. False when a token is missing or the
// program path holds a quote (no Windows path does).
bool composeCommandLine(const char *const *tokens, uint32_t count, std::string &line);

// The file to start for a program path: with ".exe" added when its last
// component has no extension, as the search of WinExec would add it.
std::string programFile(const char *path);

} // namespace plat::win32
