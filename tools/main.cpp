// kvspool: replays jobs through the spool hook library, explains the files it
// writes, shows the sheets a job's settings make and edits the registry store.
#include "commands.h"
#include "help_text.h"
#include "hex_bytes.h"
#include "hook_library.h"
#include "json_run.h"
#include "tool_error.h"
#include "usage_words.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>
#include <string>

#ifndef KVSPOOL_VERSION
#define KVSPOOL_VERSION "unknown"
#endif
#ifndef KVSPOOL_LIBRARY_NAME
// Has to be a string literal, since the --version help text joins it to its neighbours at compile
// time.
#define KVSPOOL_LIBRARY_NAME "libkvspool.so"
#endif

namespace {

std::string ExitTable() {
    return std::string("Exit status:\n") + "  0  " + kvtool::ExitMeaning(0) + "\n" + "  1  " +
           kvtool::ExitMeaning(kvtool::kExitInput) + "\n" + "  2  " +
           kvtool::ExitMeaning(kvtool::kExitJobFailed) + "\n" +
           "  130, 143  replay or sheets interrupted by SIGINT or SIGTERM (the job aborted, the "
           "command's files removed)\n";
}

// A --json run of replay, sheets or inspect writes one document whatever
// happens, a mistake in the command line too: the subcommand named and
// --json after it, read before the command line is parsed.
void ExpectDocumentOfCommandLine(int argc, char **argv) {
    std::string subcommand;
    bool json = false, outputToStdout = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--")
            break;
        if (subcommand.empty()) {
            if (arg == "replay" || arg == "sheets" || arg == "inspect")
                subcommand = arg;
            else if (arg[0] != '-')
                return;
            continue;
        }
        json = json || arg == "--json";
        // the printer output (replay -o -) or the drawing (sheets --svg -) has standard output
        const bool dash = i + 1 < argc && std::string(argv[i + 1]) == "-";
        if (subcommand == "replay")
            outputToStdout = outputToStdout || arg == "-o-" || arg == "--output=-" ||
                             ((arg == "-o" || arg == "--output") && dash);
        else if (subcommand == "sheets")
            outputToStdout = outputToStdout || arg == "--svg=-" || (arg == "--svg" && dash);
    }
    if (json)
        kvtool::ExpectJsonDocument(subcommand, outputToStdout ? stderr : stdout);
}

std::string SubcommandNames(const CLI::App &app) {
    std::string names;
    // With a filter, get_subcommands looks through all subcommands defined; without one it gives
    // those that were parsed.
    for (const CLI::App *sub : app.get_subcommands([](const CLI::App *) { return true; }))
        names += (names.empty() ? "" : ", ") + sub->get_name();
    return names;
}

// The subcommand the mistake was made in: the deepest one that was named
// on the command line, and its words ("kvspool reg get").
const CLI::App &MistakeAt(const CLI::App &app, std::string &command) {
    command = "kvspool";
    const CLI::App *at = &app;
    while (true) {
        std::vector<const CLI::App *> parsed =
            at->get_subcommands([](const CLI::App *sub) { return sub->parsed(); });
        if (parsed.empty())
            break;
        at = parsed.front();
        command += " " + at->get_name();
    }
    return *at;
}

int UsageMistake(const std::string &message, const std::string &hint) {
    const std::string said = message + " (" + hint + ")";
    std::fflush(stdout);
    std::fprintf(stderr, "kvspool: %s\n", said.c_str());
    kvtool::WriteFailureDocument({said}, kvtool::kExitInput);
    return kvtool::kExitInput;
}

// message may be several lines, each after the first begun "kvspool: " already.
int InputMistake(const std::string &message) {
    std::fflush(stdout);
    std::fprintf(stderr, "kvspool: %s\n", message.c_str());
    std::vector<std::string> lines;
    for (size_t at = 0; at <= message.size();) {
        size_t end = std::min(message.find('\n', at), message.size());
        std::string line = message.substr(at, end - at);
        if (line.rfind("kvspool: ", 0) == 0)
            line.erase(0, 9);
        lines.push_back(line);
        at = end + 1;
    }
    kvtool::WriteFailureDocument(lines, kvtool::kExitInput);
    return kvtool::kExitInput;
}

// The command's version and the library it plays jobs through.
int PrintVersion() {
    std::printf("kvspool %s\n", KVSPOOL_VERSION);
    // The version line is out before the library is loaded, so it appears even when loading throws
    // and the result is kExitInput.
    std::fflush(stdout);
    try {
        kvtool::HookLibrary library("");
        std::printf("library %s (%s)\n", library.soname().c_str(), library.resolvedPath().c_str());
    } catch (const kvtool::ToolError &e) {
        std::fprintf(stderr, "kvspool: %s\n", e.what());
        return kvtool::kExitInput;
    }
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    CLI::App app{"kvspool: the spool hook's desk tool: replay a job, inspect its files, see its "
                 "sheets, edit the registry store, check a driver"};
    app.name("kvspool");
    // before the subcommands are added: they take the formatter with them
    app.formatter(std::make_shared<kvtool::WrappingFormatter>());
    app.require_subcommand(0, 1);
    app.set_help_all_flag("--help-all", "Print the help of every subcommand");
    bool version = false;
    app.add_flag("--version", version,
                 "Print the command's version and the " KVSPOOL_LIBRARY_NAME " it uses");
    app.footer(ExitTable());
    int status = 0;
    kvtool::AddReplayCommand(app, status);
    kvtool::AddInspectCommand(app, status);
    kvtool::AddSheetsCommand(app, status);
    kvtool::AddRegCommand(app, status);
    kvtool::AddDriverCommand(app, status);
    CLI::App *help = app.add_subcommand("help", "Print this help, or a subcommand's: help replay");
    std::string helpOf;
    help->add_option("SUBCOMMAND", helpOf, "The subcommand whose help to print");
    help->callback([&app, &helpOf] {
        if (helpOf.empty()) {
            // app.help() shows the help of the subcommand chosen: this one
            std::cout << app.get_formatter()->make_help(&app, app.get_name(),
                                                        CLI::AppFormatMode::Normal);
            return;
        }
        const CLI::App *sub = nullptr;
        try {
            sub = app.get_subcommand(helpOf);
        } catch (const CLI::OptionNotFound &) {
        }
        if (!sub || helpOf == "help")
            throw kvtool::ToolError("help: '" + helpOf + "' is not a subcommand; one of " +
                                    SubcommandNames(app));
        std::cout << sub->get_formatter()->make_help(sub, "kvspool " + sub->get_name(),
                                                     CLI::AppFormatMode::Normal);
    });

    ExpectDocumentOfCommandLine(argc, argv);
    // A first word that is neither an option nor a subcommand is a mistyped
    // subcommand, not a missing one.
    if (argc >= 2 && argv[1][0] != '-') {
        bool known = false;
        for (const CLI::App *sub : app.get_subcommands([](const CLI::App *) { return true; }))
            known = known || sub->check_name(argv[1]);
        if (!known)
            return UsageMistake(Echoed(argv[1]) + " is not a subcommand; one of " +
                                    SubcommandNames(app),
                                "kvspool --help");
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success))
            return app.exit(e); // --help, --help-all
        std::string command;
        const CLI::App &at = MistakeAt(app, command);
        return UsageMistake(kvtool::UsageWords(e, at, command), command + " --help");
    } catch (const kvtool::ToolError &e) {
        return InputMistake(e.what());
    } catch (const std::exception &e) {
        return InputMistake(e.what());
    } catch (...) {
        return InputMistake("stopped by an unexpected failure");
    }
    if (version)
        return PrintVersion();
    if (app.get_subcommands().empty())
        return UsageMistake("give a subcommand: " + SubcommandNames(app), "kvspool --help");
    return status;
}
