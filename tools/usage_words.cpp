/*
 * Turns a parse error of the CLI11 library into one sentence that names the argument at fault and
 * what it takes. The exception's class picks the case, and its message text is then cut at fixed
 * phrases to recover the option name and the value. The name leads back to the option object,
 * whose description and type complete the sentence. A message that fits no pattern passes through
 * unchanged, so the result depends on the library's wording.
 */
#include "usage_words.h"

#include "hex_bytes.h"

#include <cctype>

namespace kvtool {

namespace {

// An option's description as the end of a sentence: "the number of pages".
std::string Described(const CLI::Option *option) {
    std::string text = option ? option->get_description() : std::string();
    // An uppercase second letter marks an acronym, which keeps its capital: "The number" becomes
    // "the number", while "JSON" stays.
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

// Searches the command, then its parents, so an option defined further up is found too; null when
// none has the name.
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
    // The accept-all filter lists the defined subcommands; without a filter, CLI11 returns the
    // ones parsed from the command line.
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

// The parts of a parser message: what stands before and after marker.
bool Split(const std::string &said, const std::string &marker, std::string &before,
           std::string &after) {
    // Cuts at the first marker, so a later one stays in after. The outputs are untouched on
    // failure, and neither may be the string passed as said, which is read again once before is
    // set.
    const size_t at = said.find(marker);
    if (at == std::string::npos)
        return false;
    before = said.substr(0, at);
    after = said.substr(at + marker.size());
    return true;
}

bool EndsWith(const std::string &text, const std::string &end) {
    // The length test comes first because the unsigned subtraction would wrap for a text shorter
    // than end.
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

} // namespace

std::string UsageWords(const CLI::ParseError &e, const CLI::App &at, const std::string &command) {
    const std::string said = e.what();
    std::string name, rest;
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
        const std::string prefix = "Could not convert: ";
        if (said.rfind(prefix, 0) == 0 && Split(said.substr(prefix.size()), " = ", name, rest)) {
            const CLI::Option *option = OptionNamed(at, name);
            // An expected maximum of 0 values is how CLI11 describes a flag.
            if (option && option->get_expected_max() == 0)
                return name + " is a switch: it takes no value";
            return name + ": " + Echoed(rest) + " is not " + What(option) + "; " + name + " is " +
                   Described(option);
        }
        if (Split(said, ": Should be true/false or a number", name, rest) && rest.empty())
            return name + " is a switch: it takes no value";
    }
    if (dynamic_cast<const CLI::ValidationError *>(&e)) {
        std::string value, list;
        // "--layout: 3up not in {1up,2up}" gives name "--layout", value "3up" and list "1up,2up}";
        // dropping the brace and spacing the commas leaves "1up, 2up".
        if (Split(said, ": ", name, rest) && Split(rest, " not in {", value, list) &&
            EndsWith(list, "}"))
            return name + ": " + Echoed(value) + " is not one of " +
                   Listed(list.substr(0, list.size() - 1));
    }
    if (dynamic_cast<const CLI::ArgumentMismatch *>(&e) && Split(said, ": ", name, rest)) {
        if (EndsWith(rest, " missing") && rest.find(" required ") != std::string::npos)
            return name + " needs a value: " + Described(OptionNamed(at, name));
        if (rest.rfind("At Most ", 0) == 0)
            return name + " is given more than once: it takes one value";
    }
    if (dynamic_cast<const CLI::RequiredError *>(&e)) {
        if (said.rfind("A subcommand", 0) == 0)
            return command + " needs a subcommand: one of " + Subcommands(at);
        // A name with a space in it is a phrase, not an option, so it is left to the fallback.
        if (Split(said, " is required", name, rest) && rest.empty() &&
            name.find(' ') == std::string::npos)
            return command + " needs " + name + ": " + Described(OptionNamed(at, name));
    }
    return said;
}

} // namespace kvtool
