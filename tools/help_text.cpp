/*
 * Fits help text to the terminal. The footer and the three formatter overrides all pass their text
 * through Wrapped, at a width that HelpWidth works out anew on each call. Option and subcommand
 * descriptions get only what the left column leaves over, while the command's own description gets
 * the full width.
 */
#include "help_text.h"

#include "scratch.h"

#include <algorithm>
#include <sstream>
#include <sys/ioctl.h>
#include <unistd.h>

namespace kvtool {

unsigned HelpWidth() {
    unsigned width = 80;
    struct winsize size {};
    // The ioctl fails when standard output is a pipe or a file, and then COLUMNS decides.
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        width = size.ws_col;
    } else if (auto columns = Environment("COLUMNS")) {
        // stoul throws on text that doesn't begin with a number and on values out of range; width
        // then stays 80.
        try {
            width = static_cast<unsigned>(std::stoul(*columns));
        } catch (const std::exception &) {
        }
    }
    return std::clamp(width, 40u, 120u);
}

std::string Wrapped(const std::string &text, unsigned width) {
    std::string out, line;
    size_t at = 0;
    while (at <= text.size()) {
        size_t end = text.find_first_of(" \n", at);
        if (end == std::string::npos)
            end = text.size();
        std::string word = text.substr(at, end - at);
        // Runs of blanks give empty words, which are dropped, so indentation and double blanks
        // don't survive.
        if (!word.empty()) {
            // At width 10, "alpha beta" fits (5 + 1 + 4), and "gamma" starts a new line. A word
            // longer than width is never split and overruns its line.
            if (!line.empty() && line.size() + 1 + word.size() > width) {
                out += line + "\n";
                line.clear();
            }
            line += (line.empty() ? "" : " ") + word;
        }
        if (end < text.size() && text[end] == '\n') {
            out += line + "\n";
            line.clear();
        }
        at = end + 1;
    }
    if (!line.empty())
        out += line + "\n";
    return out;
}

std::string HelpFooter(const std::vector<std::string> &examples, const std::string &text) {
    std::string footer = examples.size() == 1 ? "Example:\n" : "Examples:\n";
    for (const std::string &example : examples)
        footer += "  " + example + "\n";
    return footer + "\n" + Wrapped(text, HelpWidth());
}

namespace {

// CLI11 ends each entry itself, so the newline Wrapped leaves would add an empty line.
std::string WithoutLastNewline(std::string text) {
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

} // namespace

std::string WrappingFormatter::make_option_desc(const CLI::Option *option) const {
    const unsigned width = HelpWidth();
    const unsigned column = static_cast<unsigned>(get_column_width());
    // Comparing before subtracting keeps the unsigned difference from wrapping round: width 80
    // with column 30 gives 50, but width 40 with column 30 gives the minimum of 20.
    return WithoutLastNewline(Wrapped(CLI::Formatter::make_option_desc(option),
                                      width > column + 20 ? width - column : 20));
}

std::string WrappingFormatter::make_subcommand(const CLI::App *sub) const {
    const unsigned width = HelpWidth();
    const unsigned column = static_cast<unsigned>(get_column_width());
    std::stringstream out;
    CLI::detail::format_help(out, sub->get_display_name(true),
                             WithoutLastNewline(Wrapped(sub->get_description(),
                                                        width > column + 20 ? width - column : 20)),
                             column);
    return out.str();
}

std::string WrappingFormatter::make_description(const CLI::App *app) const {
    return Wrapped(WithoutLastNewline(CLI::Formatter::make_description(app)), HelpWidth());
}

} // namespace kvtool
