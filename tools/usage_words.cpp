#include "usage_words.h"

#include "hex_bytes.h"

#include <cctype>
#include <regex>

namespace kvtool {

namespace {

// An option's description as the end of a sentence: "the number of pages".
std::string Described(const CLI::Option *option) {
    std::string text = option ? option->get_description() : std::string();
    if (!text.empty() && text.size() > 1 && !std::isupper(static_cast<unsigned char>(text[1])))
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

std::string What(const CLI::Option *option) {
    const std::string type = option ? option->get_type_name() : std::string();
    if (type == "UINT")
        return "a whole number (0 or more)";
    if (type == "INT")
        return "a whole number";
    return "a value it takes";
}

const CLI::Option *OptionNamed(const CLI::App &at, const std::string &name) {
    for (const CLI::App *app = &at; app; app = app->get_parent()) {
        if (const CLI::Option *option = app->get_option_no_throw(name))
            return option;
    }
    return nullptr;
}

// "JOB", "KEY NAME VALUE": the positional arguments of a subcommand.
std::string Positionals(const CLI::App &at) {
    std::string names;
    for (const CLI::Option *option :
         at.get_options([](const CLI::Option *o) { return o->get_positional(); }))
        names += (names.empty() ? "" : " ") + option->get_name();
    return names;
}

std::string Subcommands(const CLI::App &at) {
    std::string names;
    for (const CLI::App *sub : at.get_subcommands([](const CLI::App *) { return true; }))
        names += (names.empty() ? "" : ", ") + sub->get_name();
    return names;
}

std::string Listed(const std::string &braced) {
    std::string list;
    for (char c : braced)
        list += c == ',' ? std::string(", ") : std::string(1, c);
    return list;
}

} // namespace

std::string UsageWords(const CLI::ParseError &e, const CLI::App &at, const std::string &command) {
    const std::string said = e.what();
    std::smatch m;
    if (dynamic_cast<const CLI::ExtrasError *>(&e)) {
        const std::vector<std::string> extras = at.remaining();
        const std::string first = extras.empty() ? std::string("?") : extras.front();
        if (!first.empty() && first[0] == '-')
            return first + " is not an option of " + command;
        const std::string takes = Positionals(at);
        return Echoed(first) + " is one argument too many: " + command +
               (takes.empty() ? " takes none" : " takes " + takes);
    }
    if (dynamic_cast<const CLI::ConversionError *>(&e)) {
        if (std::regex_match(said, m, std::regex("Could not convert: (\\S+) = (.*)"))) {
            const CLI::Option *option = OptionNamed(at, m[1]);
            if (option && option->get_expected_max() == 0)
                return m[1].str() + " is a switch: it takes no value";
            return m[1].str() + ": " + Echoed(m[2].str()) + " is not " + What(option) + "; " +
                   m[1].str() + " is " + Described(option);
        }
        if (std::regex_match(said, m, std::regex("(\\S+): Should be true/false or a number")))
            return m[1].str() + " is a switch: it takes no value";
    }
    if (dynamic_cast<const CLI::ValidationError *>(&e)) {
        if (std::regex_match(said, m, std::regex("(\\S+): (.*) not in \\{(.*)\\}")))
            return m[1].str() + ": " + Echoed(m[2].str()) + " is not one of " + Listed(m[3]);
    }
    if (dynamic_cast<const CLI::ArgumentMismatch *>(&e)) {
        if (std::regex_match(said, m, std::regex("(\\S+): \\d+ required \\S+ missing")))
            return m[1].str() + " needs a value: " + Described(OptionNamed(at, m[1]));
        if (std::regex_match(said, m, std::regex("(\\S+): At Most \\d+ required but received .*")))
            return m[1].str() + " is given more than once: it takes one value";
    }
    if (dynamic_cast<const CLI::RequiredError *>(&e)) {
        if (said.rfind("A subcommand", 0) == 0)
            return command + " needs a subcommand: one of " + Subcommands(at);
        if (std::regex_match(said, m, std::regex("(\\S+) is required")))
            return command + " needs " + m[1].str() + ": " + Described(OptionNamed(at, m[1]));
    }
    return said;
}

} // namespace kvtool
