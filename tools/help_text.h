// The footers of the subcommands' help: examples, then the text wrapped to
// the terminal (the width of standard output, else $COLUMNS, else 80).
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

namespace kvtool {

// The width help is wrapped to: 40 to 120 columns.
unsigned HelpWidth();

// text in lines of at most width columns, broken at blanks; "\n" in text
// begins a new paragraph.
std::string Wrapped(const std::string &text, unsigned width);

// "Examples:" with each example on its own indented line, a blank line,
// then text wrapped to HelpWidth().
std::string HelpFooter(const std::vector<std::string> &examples, const std::string &text);

// CLI11's help with the descriptions of the command, its subcommands and
// its options
// wrapped to HelpWidth().
class WrappingFormatter : public CLI::Formatter {
public:
    std::string make_option_desc(const CLI::Option *option) const override;
    std::string make_description(const CLI::App *app) const override;
    std::string make_subcommand(const CLI::App *sub) const override;
};

} // namespace kvtool
