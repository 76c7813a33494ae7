// kvspool driver check DIR: what the library would find in a driver
// directory, key by key (driver_check.h).
#include "commands.h"
#include "driver_check.h"
#include "driver_location.h"
#include "help_text.h"
#include "tool_error.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>

namespace kvtool {

namespace {

// The keys whose failure fails every job; the others fail only the jobs
// that use them, and only when the ini file names them.
bool EveryJobNeeds(const KeyCheck &key) {
    for (const std::string &name : KeysAJobNeeds(false)) {
        if (key.key == name)
            return true;
    }
    return false;
}

int Check(const std::string &given) {
    if (given.empty())
        throw ToolError("driver check needs a driver directory or ini file");
    DriverCheck driver = CheckDriver(FindDriverIni(given));
    if (!driver.iniProblem.empty())
        throw ToolError(driver.ini + ": the driver ini file cannot be read (" + driver.iniProblem +
                        ")");
    std::printf("driver ini       %s\n", driver.ini.c_str());
    std::printf("driver directory %s (modules are taken from here only)\n",
                driver.directory.c_str());
    int faults = 0;
    for (const KeyCheck &key : driver.keys) {
        std::string text = key.named ? key.value : "not named";
        if (!key.used)
            text += ": not taken by the spool hook";
        else if (key.usable)
            text += ": " + key.path + ": " + key.found;
        else if (key.named)
            text += ": cannot be used (below)";
        std::printf("%-17s %s\n", key.key.c_str(), text.c_str());
        if (!key.used || key.usable)
            continue;
        // a key the ini leaves out fails only the jobs that use it
        const bool fault = key.named || EveryJobNeeds(key);
        if (fault) {
            ++faults;
            std::fflush(stdout);
            std::fprintf(stderr, "kvspool: %s\n", KeyProblem(driver, key).c_str());
        } else {
            std::printf("%-17s   (%s)\n", "", key.affects.c_str());
        }
    }
    if (faults == 0)
        std::printf("every module the spool hook takes is there\n");
    return faults == 0 ? 0 : kExitInput;
}

} // namespace

void AddDriverCommand(CLI::App &app, int &status) {
    auto given = std::make_shared<std::string>();
    CLI::App *driver = app.add_subcommand("driver", "Check a driver directory");
    driver->require_subcommand(1);
    CLI::App *check = driver->add_subcommand(
        "check", "Resolve every module key of the driver's ini file with the library's path "
                 "rules, load each module and look up what the library takes of it");
    check->add_option("DIR", *given, "The driver directory (with driver.ini) or its ini file")
        ->required();
    check->footer(HelpFooter(
        {"kvspool driver check /opt/kvspool/share/kvspool/driver"},
        "Each key the spool hook takes is shown with the path tried and what was found, or on "
        "stderr with why it cannot be used. Exit status 1 when a module every job needs, or one "
        "the ini file names, cannot be used."));
    check->callback([given, &status] { status = Check(*given); });
}

} // namespace kvtool
