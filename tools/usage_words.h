// The command line parser's mistakes in the command's own words: the
// option or argument that is wrong, what was given and what it takes.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

namespace kvtool {

// e, made while parsing at (the deepest subcommand named, "kvspool replay"
// as command), as one line for the person at the terminal.
std::string UsageWords(const CLI::ParseError &e, const CLI::App &at, const std::string &command);

} // namespace kvtool
