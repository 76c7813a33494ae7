/*
 * Tests whether the modules named by a driver ini file resolve to a path, load, and offer what the
 * spool hook takes from them, all without running a job. CheckDriver walks the module key numbers
 * and hands each to CheckKey, which resolves the value and picks the check for that kind of
 * module. The checks report through the KeyCheck they are given: found tells what is there,
 * problem what is wrong, and both may be set. CheckJobDriver does this for each ini a job's
 * settings steps lead to, limited to the keys from KeysAJobNeeds, and throws a single ToolError
 * listing every problem.
 */
#include "driver_check.h"

#include "banner/device_query.h"
#include "config/driver_ini.h"
#include "config/driver_root.h"
#include "kvspool/modules.h"
#include "platform.h"
#include "records/doc_settings.h"
#include "scratch.h"
#include "tool_error.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <map>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace kvtool {

namespace fs = std::filesystem;

namespace {

// The modules the spool hook takes, what it takes of each and what fails
// without it.
struct UsedKey {
    uint32_t number;
    const char *key;
    const char *affects;
};

const UsedKey kUsedKeys[] = {
    {kModuleJobConModule, "JobConModule", "no page can print (the job reports 505)"},
    {kModuleSplResourceModule, "SplResourceModule",
     "no job header or footer, no paper sizes (the job reports 505)"},
    {kModuleForm3Module, "Form3Module", "form-replay jobs cannot finish their form"},
    {kModuleSTM3Module, "STM3Module", "the job header carries no device value"},
    {kModuleDispMsgModule, "DispMsgModule", "the job's error reports are not shown"},
};

// Matches by the key's text and returns a pointer into the static table, so it stays valid; null
// means that the hook does not take this key.
const UsedKey *Used(const std::string &key) {
    for (const UsedKey &used : kUsedKeys) {
        if (key == used.key)
            return &used;
    }
    return nullptr;
}

std::string List(const std::vector<std::string> &items) {
    std::string text;
    for (const std::string &item : items)
        text += (text.empty() ? "" : ", ") + item;
    return text;
}

// A module handle released on every path.
struct ModuleHold {
    plat::Module module = nullptr;
    // Runs after a failed load too, when module is still null.
    ~ModuleHold() { FreeModule(module); }
};

// Loads path as the library does; the loader's reason when it cannot.
bool Load(KeyCheck &check, ModuleHold &hold) {
    dlerror(); // the reason of this load only
    hold.module = plat::loadLibrary(check.path.c_str());
    if (hold.module)
        return true;
    // Fetching the message also clears it, so it is read once and kept. It can be null, hence the
    // fallback text.
    const char *reason = dlerror();
    check.problem = check.path + " cannot be loaded (" +
                    (reason ? std::string(reason) : "the loader gives no reason") + ")";
    return false;
}

// Sorts the ordinals into present and missing and reports both. If only 9 of {9, 10, 20} is there,
// found is "ordinals 9" and problem says that the module lacks ordinals 10, 20.
void CheckOrdinals(KeyCheck &check, plat::Module module, std::initializer_list<uint16_t> ordinals) {
    std::vector<std::string> there, missing;
    for (uint16_t ordinal : ordinals)
        (plat::getProcAddress(module, ordinal) ? there : missing)
            .push_back(std::to_string(ordinal));
    if (!there.empty())
        check.found = "ordinals " + List(there);
    if (!missing.empty())
        check.problem = check.path + " lacks ordinal" + (missing.size() > 1 ? "s " : " ") +
                        List(missing) + " (the symbol KvOrdinalN)";
}

// The resource module: its model records and paper tables.
void CheckResources(KeyCheck &check, plat::Module module) {
    // Points into the loaded module, so it may be used only while the caller's ModuleHold lives;
    // what is kept from it is copied into strings.
    const auto *table = static_cast<const KvResource *>(dlsym(module, "KvResources"));
    if (!table) {
        check.problem = check.path + " has no resource table (the symbol KvResources)";
        return;
    }
    std::map<uint16_t, std::vector<std::string>> byType;
    // the same bound as the platform layer's scan of a table without its end
    for (size_t i = 0; i < 65536 && table[i].data; ++i)
        byType[table[i].type].push_back(std::to_string(table[i].name));
    std::vector<std::string> parts;
    const std::pair<uint16_t, const char *> kinds[] = {{514, "models"}, {513, "paper tables"}};
    // Models 1 and 2 come out as "models 1, 2 (type 514)". A kind without entries is left out, and
    // only missing models are a problem; missing paper tables are not.
    for (const auto &[type, what] : kinds) {
        auto found = byType.find(type);
        if (found != byType.end())
            parts.push_back(std::string(what) + " " + List(found->second) + " (type " +
                            std::to_string(type) + ")");
    }
    check.found = parts.empty() ? "a resource table" : List(parts);
    if (!byType.count(514))
        check.problem = check.path + " holds no model record (resource type 514)";
}

// The status monitor, and the bidirectional library it names.
void CheckStatusMonitor(KeyCheck &check, plat::Module module, const std::string &ini) {
    if (!plat::getProcAddress(module, "KSM_GetInfo")) {
        check.problem = check.path + " lacks the function KSM_GetInfo";
        return;
    }
    check.found = "KSM_GetInfo";
    BidiApi *api = nullptr;
    // Opening is the whole test, so the library is closed again at once. If it fails, found still
    // names KSM_GetInfo beside the problem.
    if (OpenBidiLibrary(&api, "KV Printer", "KV Driver", ini.c_str())) {
        check.found += "; the bidirectional library it names opens with its nine ZB functions";
        CloseBidiLibrary(api);
    } else {
        check.problem = "the bidirectional library that " + check.path +
                        " names does not open (it must lie beside the ini file and export the "
                        "nine ZB functions; ZBInitialize must answer 0)";
    }
}

// The message program is started, not loaded.
void CheckProgram(KeyCheck &check) {
    struct stat status {};
    if (stat(check.path.c_str(), &status) != 0) {
        check.problem =
            check.path + " cannot be started (" + std::generic_category().message(errno) + ")";
        return;
    }
    // Has to come before the access test: a directory with search permission would pass X_OK.
    if (!S_ISREG(status.st_mode)) {
        check.problem = check.path + " cannot be started (not a file)";
        return;
    }
    if (access(check.path.c_str(), X_OK) != 0) {
        check.problem =
            check.path + " cannot be started (" + std::generic_category().message(errno) + ")";
        return;
    }
    check.found = "a program this user may run";
}

// Why the library makes no path of value: the same rules, asked one by one.
std::string WhyNoPath(const std::string &ini, const std::string &value) {
    if (!RelativeNameAcceptable(value.c_str()))
        return "the value is absolute or has a \"..\" component: the library takes modules "
               "from the ini file's directory only";
    std::string joined = (fs::path(ini).parent_path() / value).string();
    // A path of exactly kMaxPath characters is already too long, since the terminating null needs
    // a place.
    if (joined.size() >= plat::kMaxPath)
        return "the path would not fit " + std::to_string(plat::kMaxPath - 1) + " characters";
    return joined + " lies outside the driver directory";
}

// Goes from value to path to module and stops at the first step that fails, so the fields filled
// in show how far it got. The path rules depend on the driver root that CheckDriver sets, so that
// scope must be alive during the call.
void CheckKey(KeyCheck &check, uint32_t number, const DriverCheck &driver) {
    char value[plat::kMaxPath] = {};
    check.named = ReadDriverIniValue(number, driver.ini.c_str(), value, sizeof value) != 0;
    if (!check.named) {
        check.problem = "not in the section [" + std::string(kDriverIniSection) + "]";
        return;
    }
    check.value = value;
    char path[plat::kMaxPath] = {};
    if (!ResolveModulePath(number, path, driver.ini.c_str())) {
        check.problem = WhyNoPath(driver.ini, check.value);
        return;
    }
    check.path = path;
    // A key the hook does not take gets its value and path shown, but its file is not opened.
    if (!check.used)
        return;
    if (number == kModuleDispMsgModule) {
        CheckProgram(check);
    } else {
        // Lives to the end of this block, so the module stays loaded during its check and is
        // released before the verdict below.
        ModuleHold hold;
        if (!Load(check, hold))
            return;
        if (number == kModuleJobConModule)
            CheckOrdinals(check, hold.module, {1, 2, 3, 4, 5});
        else if (number == kModuleForm3Module)
            CheckOrdinals(check, hold.module, {9, 10, 20});
        else if (number == kModuleSplResourceModule)
            CheckResources(check, hold.module);
        else if (number == kModuleSTM3Module)
            CheckStatusMonitor(check, hold.module, driver.ini);
    }
    // Reached only by used keys that went through their check; the earlier returns leave usable as
    // it was.
    check.usable = check.problem.empty();
}

} // namespace

// An empty only means all keys. With names in it, a key must be listed and also be one the hook
// takes. An unreadable ini sets iniProblem but does not stop the walk, so callers should look at
// iniProblem first.
DriverCheck CheckDriver(const std::string &ini, const std::vector<std::string> &only) {
    DriverCheck driver;
    driver.ini = ini;
    driver.directory = fs::path(ini).parent_path().string();
    // the library's rules, with the ini file's directory as the driver directory
    EnvironmentScope root("KVSPOOL_DRIVER_ROOT", driver.directory);
    // the ini reader reads a missing file as one without keys: say which it is
    if (std::FILE *file = std::fopen(ini.c_str(), "r"))
        std::fclose(file);
    else
        driver.iniProblem = std::generic_category().message(errno);
    for (uint32_t number = 1; number <= kLastModuleKey; ++number) {
        const char *name = ModuleKeyName(number);
        // Numbers without a name are gaps in the range and are skipped.
        if (!name)
            continue;
        const UsedKey *used = Used(name);
        if (!only.empty() &&
            (!used || std::find(only.begin(), only.end(), std::string(name)) == only.end()))
            continue;
        KeyCheck check;
        check.key = name;
        check.used = used != nullptr;
        check.affects = used ? used->affects : "";
        CheckKey(check, number, driver);
        // a key the spool hook does not take is shown only when the ini names it
        if (check.used || check.named)
            driver.keys.push_back(std::move(check));
    }
    return driver;
}

// STM3Module is not in the list: its loss costs the job header a value and does not hold back the
// job. Form3Module counts only for form replay.
std::vector<std::string> KeysAJobNeeds(bool formReplay) {
    std::vector<std::string> keys = {"JobConModule", "SplResourceModule", "DispMsgModule"};
    if (formReplay)
        keys.push_back("Form3Module");
    return keys;
}

// Returns quietly when all is well, and also when the job has no settings step, since there is
// then no ini to check.
void CheckJobDriver(const JobDescription &job, const std::string &driverIni, bool formReplay) {
    std::vector<std::string> inis;
    const std::string root = fs::path(driverIni).parent_path().string();
    for (const Step &step : job.steps) {
        if (step.kind != Step::Kind::Settings)
            continue;
        std::string ini = driverIni;
        if (step.driverIniGiven) {
            const char *given =
                DocSettings(step.block.data(), static_cast<uint32_t>(step.block.size()))
                    .driverIniPath();
            // one outside the driver directory is refused when the job runs
            if (!given || !PathInsideRoot(root.c_str(), given))
                continue;
            ini = given;
        }
        // An ini used by several steps is checked and reported once; paths are compared as text.
        if (std::find(inis.begin(), inis.end(), ini) == inis.end())
            inis.push_back(ini);
    }
    std::string problems;
    for (const std::string &ini : inis) {
        DriverCheck driver = CheckDriver(ini, KeysAJobNeeds(formReplay));
        if (!driver.iniProblem.empty()) {
            problems += (problems.empty() ? "" : "\nkvspool: ") + ini +
                        ": the driver ini file cannot be read (" + driver.iniProblem + ")";
            // Without a readable ini each key would be reported as not named, which would bury the
            // real cause.
            continue;
        }
        for (const KeyCheck &key : driver.keys) {
            // The separator starts a new prefixed line for every problem but the first, which is
            // left bare.
            if (!key.usable)
                problems += (problems.empty() ? "" : "\nkvspool: ") + KeyProblem(driver, key);
        }
    }
    if (!problems.empty())
        throw ToolError(problems + "\nkvspool: the job was not started (kvspool driver check "
                                   "shows the whole driver; --no-driver-check plays it all the "
                                   "same)");
}

// A key missing from the ini has no "=value" part: "d.ini: Form3Module: ", then the problem, then
// "; form-replay jobs cannot finish their form". An empty affects drops the last part.
std::string KeyProblem(const DriverCheck &driver, const KeyCheck &key) {
    std::string text = driver.ini + ": " + key.key;
    if (key.named)
        text += "=" + key.value;
    return text + ": " + key.problem + (key.affects.empty() ? "" : "; " + key.affects);
}

} // namespace kvtool
