// kvspool: replays jobs through the spool hook library, explains the files it
// writes, shows the sheets a job's settings make and edits the registry store.
#include "commands.h"
#include "tool_error.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <exception>

int main(int argc, char **argv) {
    CLI::App app{"kvspool: the spool hook's desk tool: replay a job, inspect its files, see its "
                 "sheets, edit the registry store"};
    app.require_subcommand(1);
    app.set_help_all_flag("--help-all", "Print the help of every subcommand");
    int status = 0;
    kvtool::AddReplayCommand(app, status);
    kvtool::AddInspectCommand(app, status);
    kvtool::AddSheetsCommand(app, status);
    kvtool::AddRegCommand(app, status);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        return app.exit(e);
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
    return status;
}
