// The check of a driver directory: every key of its ini file that names a
// file, resolved with the library's own path rules (config/driver_ini.h,
// config/driver_root.h) against the ini file's directory as the
// printer-driver directory, each module loaded through the platform layer
// as the library loads it, and what the library takes of it looked up:
// ordinals, functions, resources. Where something is missing the check says
// which key, which path was tried and why it failed (the loader's own reason).
#pragma once

#include "job_description.h"

#include <string>
#include <vector>

namespace kvtool {

struct KeyCheck {
    std::string key;
    bool used = false;   // the spool hook takes this module
    bool named = false;  // the ini file has the key
    std::string value;   // as read
    std::string path;    // the path tried, empty when none could be made
    bool usable = false; // loaded (or runnable) with everything the library takes of it
    std::string found;   // what is there: "ordinals 1, 2, 3, 4, 5"
    std::string problem; // why it is not usable
    std::string affects; // what fails without it
};

struct DriverCheck {
    std::string ini;        // absolute
    std::string directory;  // the printer-driver directory the check applied
    std::string iniProblem; // why the ini file cannot be read, empty when it can
    std::vector<KeyCheck> keys;
};

// Checks the driver ini file (absolute; its directory is the driver
// directory). With only != empty, just those keys of the used ones.
DriverCheck CheckDriver(const std::string &ini, const std::vector<std::string> &only = {});

// The keys a job needs: JobConModule and SplResourceModule always,
// DispMsgModule for its reports, Form3Module for a form-replay job.
std::vector<std::string> KeysAJobNeeds(bool formReplay);

// Checks the keys the job needs in each driver ini its settings records
// use (the command's own, and those the description gives inside the
// driver directory). Throws ToolError naming every key that cannot be used.
// driverIni: the command's own, put into the records that leave it open.
void CheckJobDriver(const JobDescription &job, const std::string &driverIni, bool formReplay);

// One line about a key that is not usable: "JobConModule=missing.so:
// /dir/missing.so cannot be loaded (reason); no page can print".
std::string KeyProblem(const DriverCheck &check, const KeyCheck &key);

} // namespace kvtool
