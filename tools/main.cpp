// kvspool: replays jobs through the spool hook library, explains the files it
// writes, shows the sheets a job's settings make and edits the registry store.
#include "commands.h"
#include "help_text.h"
#include "hex_bytes.h"
#include "hook_library.h"
#include "tool_error.h"

#include <CLI/CLI.hpp>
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

const char kExitTable[] = "Exit status:\n"
                          "  0  done\n"
                          "  1  a mistake in the command line or in an input (the message says "
                          "which)\n"
                          "  2  the job failed, reported an error, printed fewer pages than it "
                          "should, or left files\n"
                          "  130, 143  replay or sheets interrupted by SIGINT or SIGTERM (the "
                          "job aborted, the command's files removed)\n";

std::string SubcommandNames(const CLI::App &app) {
    std::string names;
    // With a filter, get_subcommands looks through all subcommands defined; without one it gives
    // those that were parsed.
    for (const CLI::App *sub : app.get_subcommands([](const CLI::App *) { return true; }))
        names += (names.empty() ? "" : ", ") + sub->get_name();
    return names;
}

// The subcommand the mistake was made in, for the hint: the deepest one
// that was named on the command line.
std::string HelpHint(const CLI::App &app) {
    std::string command = "kvspool";
    const CLI::App *at = &app;
    while (true) {
        // Goes down one level per turn until no parsed subcommand is left. A mistake after
        // "kvspool replay" thus gives the hint "kvspool replay --help".
        std::vector<const CLI::App *> parsed =
            at->get_subcommands([](const CLI::App *sub) { return sub->parsed(); });
        if (parsed.empty())
            break;
        at = parsed.front();
        command += " " + at->get_name();
    }
    return command + " --help";
}

int UsageMistake(const std::string &message, const std::string &hint) {
    // Flushed first so that earlier output comes before the message when both streams go to one
    // place.
    std::fflush(stdout);
    std::fprintf(stderr, "kvspool: %s (%s)\n", message.c_str(), hint.c_str());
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
    // Zero is allowed so that --version can stand alone; an empty command line is turned away
    // after parsing instead. More than one subcommand is a parse error.
    app.require_subcommand(0, 1);
    app.set_help_all_flag("--help-all", "Print the help of every subcommand");
    bool version = false;
    app.add_flag("--version", version,
                 "Print the command's version and the " KVSPOOL_LIBRARY_NAME " it uses");
    app.footer(kExitTable);
    // The exit status at the end of main. It stays 0 when nothing sets it, as after a successful
    // help.
    int status = 0;
    kvtool::AddReplayCommand(app, status);
    kvtool::AddInspectCommand(app, status);
    kvtool::AddSheetsCommand(app, status);
    kvtool::AddRegCommand(app, status);
    kvtool::AddDriverCommand(app, status);
    CLI::App *help = app.add_subcommand("help", "Print this help, or a subcommand's: help replay");
    // The callback holds this by reference and runs inside app.parse(), so it must live in main's
    // scope.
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
        // get_subcommand throws for an unknown name. The exception is dropped and sub stays null,
        // so that the ToolError below can list the valid names; it leaves through app.parse() and
        // is caught in main.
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

    // A first word that is neither an option nor a subcommand is a mistyped
    // subcommand, not a missing one.
    if (argc >= 2 && argv[1][0] != '-') {
        bool known = false;
        // check_name applies the parser's own matching rules, so this test does not refuse a name
        // the parser would take.
        for (const CLI::App *sub : app.get_subcommands([](const CLI::App *) { return true; }))
            known = known || sub->check_name(argv[1]);
        if (!known)
            return UsageMistake(Echoed(argv[1]) + " is not a subcommand; one of " +
                                    SubcommandNames(app),
                                "kvspool --help");
    }
    // Subcommand callbacks run inside parse(), so their exceptions arrive here too, not just
    // command-line mistakes. ParseError derives from std::exception, so its handler has to stand
    // before the general one.
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        // The library reports a help request as a ParseError with the success code; app.exit
        // prints the help and returns 0.
        if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success))
            return app.exit(e); // --help, --help-all
        return UsageMistake(e.what(), HelpHint(app));
    } catch (const kvtool::ToolError &e) {
        std::fflush(stdout);
        std::fprintf(stderr, "kvspool: %s\n", e.what());
        return kvtool::kExitInput;
    } catch (const std::exception &e) {
        std::fflush(stdout);
        std::fprintf(stderr, "kvspool: %s\n", e.what());
        return kvtool::kExitInput;
    } catch (...) {
        std::fflush(stdout);
        std::fprintf(stderr, "kvspool: stopped by an unexpected failure\n");
        return kvtool::kExitInput;
    }
    // Tested before the check for a missing subcommand, which would otherwise refuse a plain
    // "kvspool --version".
    if (version)
        return PrintVersion();
    // Without a filter this lists only the subcommands that were parsed, so it is empty when none
    // was named.
    if (app.get_subcommands().empty())
        return UsageMistake("give a subcommand: " + SubcommandNames(app), "kvspool --help");
    return status;
}
