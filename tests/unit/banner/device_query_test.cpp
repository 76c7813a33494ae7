#include "banner/device_query.h"

#include "banner_fixture.h"
#include "fault.h"
#include "resource_ledger.h"

#include <filesystem>
#include <optional>

namespace {

// Takes the driver directory and the log path from BannerJob; the query itself is given only names
// and the ini path, not the job record.
class DeviceQuery : public BannerJob {
protected:
    // Runs the query; the value starts at 0.
    int query(uint32_t &value) {
        // Spans the call, so success and every failing row that goes through query() must give
        // back what it took. These checks are EXPECT because ASSERT needs a function that returns
        // void.
        kvtest::ResourceLedger ledger;
        // Callers may pass an uninitialised variable. After a failure, 0 therefore means that the
        // query did not write to it.
        value = 0;
        int result = QueryDeviceValue("PrinterX", "KORVA FS-1020", dir.iniPath().c_str(), &value);
        EXPECT_TRUE(ledger.balanced());
        EXPECT_EQ(kvtest::ModuleCount::open(), 0);
        return result;
    }
    // Reads the file anew each time, so the result covers the calls logged up to now.
    std::vector<std::string> calls() const { return kvtest::readLines(bidiLog); }
    // A prefix can be as narrow as the test needs: "ZBReceive" matches the size query and the
    // read, "ZBReceive 7 buffer" only the read.
    bool called(const std::string &prefix) const {
        for (const std::string &line : calls())
            if (line.rfind(prefix, 0) == 0)
                return true;
        return false;
    }
};

// Pins the whole conversation. Variable-sized data is asked for twice, first with null and size 0
// to learn the size, then with a buffer of that size. The 7 in the later calls is the channel the
// spy handed out on opening, and 268435462 is 0x10000006 in decimal.
TEST_F(DeviceQuery, AsksTheDeviceInOrder) {
    uint32_t value;
    ASSERT_EQ(query(value), 1);
    EXPECT_EQ(value, 0x0102u);
    std::string block = std::to_string(sizeof(KvStatusMonitorInfo2));
    // The size includes the terminator: the ID has 30 characters, so the log must show a buffer of
    // 31.
    std::string id = std::to_string(std::string("MFG:KORVA;MDL:FS-1020;CMD:KJL;").size() + 1);
    EXPECT_EQ(calls(), (std::vector<std::string>{
                           "KSM_GetInfo \"PrinterX\" \"KORVA FS-1020\" 2 null 0",
                           "KSM_GetInfo \"PrinterX\" \"KORVA FS-1020\" 2 block " + block,
                           "ZBInitialize",
                           "ZBGetDeviceID 1 \"PrinterX\" null 0",
                           "ZBGetDeviceID 1 \"PrinterX\" buffer " + id,
                           "ZBGetAvailableChannel 1 \"PrinterX\" null 0",
                           "ZBGetAvailableChannel 1 \"PrinterX\" buffer 8",
                           "ZBOpenChannel 1 \"PrinterX\" 268435462",
                           "ZBSend 7 5200 2",
                           "ZBReceive 7 null 0 10000",
                           "ZBReceive 7 buffer 18 10000",
                           "ZBCloseChannel 7",
                           "ZBRelease",
                       }));
    // the two modules were each loaded once
    EXPECT_EQ(kvtest::ModuleCount::loads(), 2);
}

// A null argument counts as nothing to do and answers 1, not as a failure. The calls bypass
// query(), which would reset the value; starting at 5 shows that it is neither filled nor zeroed.
TEST_F(DeviceQuery, NullArgumentsAskNothing) {
    uint32_t value = 5;
    EXPECT_EQ(QueryDeviceValue(nullptr, "KORVA FS-1020", dir.iniPath().c_str(), &value), 1);
    EXPECT_EQ(QueryDeviceValue("P", nullptr, dir.iniPath().c_str(), &value), 1);
    EXPECT_EQ(QueryDeviceValue("P", "KORVA FS-1020", nullptr, &value), 1);
    EXPECT_EQ(QueryDeviceValue("P", "KORVA FS-1020", dir.iniPath().c_str(), nullptr), 1);
    EXPECT_EQ(value, 5u);
    EXPECT_TRUE(calls().empty());
}

TEST_F(DeviceQuery, EveryFailureIsSilentAndLeavesTheValue) {
    // a library that would load, but lies outside the driver's own directory,
    // or is named with what a path of some platform takes for a separator or
    // a drive: on POSIX a file of the driver directory holds "\\" or ":"
    const std::string library = kvtest::moduleFileName("spy_bidi");
    std::filesystem::create_directory(dir.file("sub"));
    std::filesystem::copy_file(kvtest::testModulePath("spy_bidi"),
                               dir.file("sub") + plat::kPathSeparator + library);
#ifndef _WIN32
    for (const char *name : {"sub\\", "sub:"})
        std::filesystem::copy_file(kvtest::testModulePath("spy_bidi"), dir.file(name + library));
#endif
    struct Case {
        std::string what;
        const char *variable;
        std::string setting;
        std::vector<std::string> neverCalled; // calls that must not happen
    };
    std::vector<Case> cases = {
        {"needed size 0", "KV_SPY_KSM_NEEDED", "0", {"ZBInitialize"}},
        {"information block too short", "KV_SPY_KSM_NEEDED", "16", {"ZBInitialize"}},
        {"information block of 4 GiB - 1", "KV_SPY_KSM_NEEDED", "4294967295", {"ZBInitialize"}},
        {"status monitor refuses", "KV_SPY_KSM_RESULT", "0", {"ZBInitialize"}},
        {"no library name", "KV_SPY_KSM_NULLNAME", "1", {"ZBInitialize"}},
        {"library missing", "KV_SPY_KSM_LIBRARY", "absent-library", {"ZBInitialize"}},
        {"library name with '/'", "KV_SPY_KSM_LIBRARY", "sub/" + library, {"ZBInitialize"}},
        {"library name with '\\'", "KV_SPY_KSM_LIBRARY", "sub\\" + library, {"ZBInitialize"}},
        {"library name with ':'", "KV_SPY_KSM_LIBRARY", "sub:" + library, {"ZBInitialize"}},
        {"initialisation fails", "KV_SPY_BIDI_INIT", "1", {"ZBGetDeviceID"}},
        {"ID size query answers 0", "KV_SPY_BIDI_ID_QUERY", "0", {"ZBGetAvailableChannel"}},
        {"ID read answers 1", "KV_SPY_BIDI_ID_READ", "1", {"ZBGetAvailableChannel"}},
        {"ID without a model", "KV_SPY_BIDI_ID", "MFG:KORVA;CMD:KJL;", {"ZBOpenChannel"}},
        {"another model", "KV_SPY_BIDI_ID", "MFG:KORVA;MDL:FS-9000;", {"ZBOpenChannel"}},
        {"model in small letters", "KV_SPY_BIDI_ID", "mdl:FS-1020;", {"ZBOpenChannel"}},
        {"ID size cuts the model", "KV_SPY_BIDI_ID_SIZE", "12", {"ZBOpenChannel"}},
        {"channel size query answers 0", "KV_SPY_BIDI_CHANNELS_QUERY", "0", {"ZBOpenChannel"}},
        {"channel list empty", "KV_SPY_BIDI_CHANNELS_COUNT", "0", {"ZBOpenChannel"}},
        {"no usable channel", "KV_SPY_BIDI_CHANNELS", "4:1,0x10000007:2,5:2", {"ZBOpenChannel"}},
        {"channel list shorter than an entry", "KV_SPY_BIDI_CHANNELS_SIZE", "7", {"ZBOpenChannel"}},
        {"channel does not open", "KV_SPY_BIDI_OPEN", "-1", {"ZBSend"}},
        {"send fails", "KV_SPY_BIDI_SEND", "-1", {"ZBReceive"}},
        {"reply of 17 bytes", "KV_SPY_BIDI_REPLY", std::string(32, '0') + "02", {}},
        {"reply of 19 bytes", "KV_SPY_BIDI_REPLY", std::string(36, '0') + "02", {}},
        {"reply claims more than its buffer", "KV_SPY_BIDI_RECV_CLAIM", "1000", {}},
        {"reply size 18 but 17 received", "KV_SPY_BIDI_RECV_CLAIM", "17", {}},
    };
    // The three answers asked for by their size first and then read into a
    // block of that size, each refused in the same ways: a refused size never
    // reaches the read, a refused read never the next call.
    struct SizedAnswer {
        const char *what;
        const char *query, *queryFailure;
        const char *size;
        const char *read, *readFailure;
        const char *sizedRead;
        std::vector<std::string> next;
    } answers[] = {
        {"ID",
         "KV_SPY_BIDI_ID_QUERY",
         "-1",
         "KV_SPY_BIDI_ID_SIZE",
         "KV_SPY_BIDI_ID_READ",
         "-3",
         "ZBGetDeviceID 1 \"PrinterX\" buffer",
         {"ZBGetAvailableChannel"}},
        {"channel list",
         "KV_SPY_BIDI_CHANNELS_QUERY",
         "-1",
         "KV_SPY_BIDI_CHANNELS_SIZE",
         "KV_SPY_BIDI_CHANNELS_COUNT",
         "-1",
         "ZBGetAvailableChannel 1 \"PrinterX\" buffer",
         {"ZBOpenChannel"}},
        // the reply's size query answers -4 or 0 and more: the -15 that the
        // other two may answer fails it
        {"reply",
         "KV_SPY_BIDI_RECV_QUERY",
         "-15",
         "KV_SPY_BIDI_REPLY_SIZE",
         "KV_SPY_BIDI_RECV_READ",
         "-4",
         "ZBReceive 7 buffer",
         {}},
    };
    for (const SizedAnswer &a : answers) {
        const std::string what = a.what;
        std::vector<std::string> sized = a.next;
        sized.push_back(a.sizedRead);
        cases.push_back({what + " size query fails", a.query, a.queryFailure, sized});
        cases.push_back({what + " size 0", a.size, "0", sized});
        cases.push_back({what + " size past any answer", a.size, "65537", sized});
        // no block holds it with a terminator behind it on a 32-bit target
        cases.push_back({what + " size 4 GiB - 1", a.size, "4294967295", sized});
        cases.push_back({what + " read fails", a.read, a.readFailure, a.next});
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::remove(bidiLog.c_str());
        kvtest::ScopedEnv setting(c.variable, c.setting);
        uint32_t value;
        EXPECT_EQ(query(value), 0);
        EXPECT_EQ(value, 0u);
        for (const std::string &call : c.neverCalled)
            EXPECT_FALSE(called(call)) << call;
        // whatever was opened is closed again, and an initialised library released
        std::string variable = c.variable;
        bool opened = called("ZBOpenChannel") && variable != "KV_SPY_BIDI_OPEN";
        EXPECT_EQ(called("ZBCloseChannel"), opened);
        bool initialised = called("ZBInitialize") && variable != "KV_SPY_BIDI_INIT";
        EXPECT_EQ(called("ZBRelease"), initialised);
    }
    EXPECT_TRUE(reports().empty());
}

// Where a call succeeds with a result of 0 or more, 0 is no failure.
TEST_F(DeviceQuery, ResultsOfZeroAndMoreAreSuccesses) {
    const std::pair<const char *, const char *> cases[] = {
        {"KV_SPY_BIDI_OPEN", "0"},       {"KV_SPY_BIDI_SEND", "0"},
        {"KV_SPY_BIDI_SEND", "1"},       {"KV_SPY_BIDI_RECV_QUERY", "0"},
        {"KV_SPY_BIDI_RECV_QUERY", "3"}, {"KV_SPY_BIDI_RECV_READ", "1"},
    };
    for (const auto &[variable, setting] : cases) {
        SCOPED_TRACE(std::string(variable) + "=" + setting);
        std::remove(bidiLog.c_str());
        kvtest::ScopedEnv env(variable, setting);
        uint32_t value;
        EXPECT_EQ(query(value), 1);
        EXPECT_EQ(value, 0x0102u);
        EXPECT_TRUE(called("ZBCloseChannel"));
    }
}

TEST_F(DeviceQuery, PlatformFailuresAreSilent) {
    using plat::fault::Kind;
    // Makes the nth platform call of one kind fail during the query. Module load 1 is the status
    // monitor and load 2 the bidirectional library; the allocation rows reach as far as the fifth.
    // A change in the number or order of such calls inside the query shifts what these rows hit.
    struct Case {
        Kind kind;
        uint32_t nth;
    } cases[] = {
        {Kind::Ini, 1},        {Kind::ModuleLoad, 1},  {Kind::ModuleLoad, 2}, {Kind::ModuleProc, 1},
        {Kind::ModuleProc, 2}, {Kind::ModuleProc, 10}, {Kind::Alloc, 1},      {Kind::Alloc, 2},
        {Kind::Alloc, 3},      {Kind::Alloc, 4},       {Kind::Alloc, 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << plat::fault::kindName(c.kind) << " " << c.nth);
        uint32_t value;
        int result;
        {
            // The inner block ends the fault before the results are checked and before the next
            // row begins.
            plat::fault::Scope seam({c.kind, plat::fault::Side::Any, c.nth, 0});
            result = query(value);
            // Shows that the fault was really met. A row whose nth call no longer takes place is
            // caught here.
            EXPECT_EQ(plat::fault::failures(), 1u);
        }
        EXPECT_EQ(result, 0);
        EXPECT_EQ(value, 0u);
    }
    EXPECT_TRUE(reports().empty());
    // No fault is active now: the entry "Error" alone is enough to make the query answer 0.
    dir.setValue("STM3Module", "Error");
    uint32_t value;
    EXPECT_EQ(query(value), 0);
}

TEST_F(DeviceQuery, ChannelChoiceAndBoundedLists) {
    // Channels are written as kind:flags, and one is usable when its kind is 4 or 0x10000006 and
    // flag 2 is set. In "7:2,4:3,0x10000006:2" the 7 has the wrong kind and 4:3 includes flag 2,
    // so 4 is opened, being the first usable one. An entry takes 8 bytes, so a list of 12 holds
    // only 4:1 and nothing opens.
    struct Case {
        const char *what;
        std::vector<std::pair<const char *, std::string>> settings;
        std::optional<std::string> opened; // the kind opened, or none
    } cases[] = {
        {"kind 4 without the bit before 0x10000006 with it",
         {{"KV_SPY_BIDI_CHANNELS", "4:1,0x10000006:2"}},
         "268435462"},
        {"kind 4 with the bit", {{"KV_SPY_BIDI_CHANNELS", "7:2,4:3,0x10000006:2"}}, "4"},
        {"a count past the list's size",
         {{"KV_SPY_BIDI_CHANNELS", "4:1,4:2"}, {"KV_SPY_BIDI_CHANNELS_COUNT", "1000"}},
         "4"},
        {"a size that holds only the first entry",
         {{"KV_SPY_BIDI_CHANNELS", "4:1,4:2"}, {"KV_SPY_BIDI_CHANNELS_SIZE", "12"}},
         std::nullopt},
        {"an ID without a terminator",
         {{"KV_SPY_BIDI_ID", "MFG:KORVA;MDL:FS-1020"},
          {"KV_SPY_BIDI_ID_SIZE", "21"},
          {"KV_SPY_BIDI_ID_NOTERM", "1"}},
         "268435462"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::remove(bidiLog.c_str());
        // A row may set several variables. They have to stay set until query() returns and are
        // restored at the end of each pass.
        std::vector<std::unique_ptr<kvtest::ScopedEnv>> env;
        for (const auto &[name, setting] : c.settings)
            env.push_back(std::make_unique<kvtest::ScopedEnv>(name, setting));
        uint32_t value;
        EXPECT_EQ(query(value), c.opened ? 1 : 0);
        // Where no channel is expected the prefix ends before the kind, so an open of whatever
        // kind would fail the row.
        EXPECT_EQ(called("ZBOpenChannel 1 \"PrinterX\" " + c.opened.value_or("")),
                  c.opened.has_value());
    }
}

// The first six characters of the driver name are skipped, and the rest must begin with the model
// of some MDL field. "KORVA FS-1020D" leaves "FS-1020D", which begins with "FS-1020"; the other
// way round, "FS-1020" does not begin with "FS-1020D".
TEST(DeviceModel, MatchesTheDriversModel) {
    struct Case {
        const char *id;
        // An upper bound, not the exact length: 100 is more than these literals hold, so the match
        // must also stop at the NUL. With 3 the bound falls inside "MDL:" and no field is found.
        uint32_t length;
        const char *driver;
        int expected;
    } cases[] = {
        {"MFG:KORVA;MDL:FS-1020;CMD:KJL;", 100, "KORVA FS-1020", 1},
        {"MDL:FS-1020;", 100, "KORVA FS-1020D", 1}, // the driver name begins with the model
        {"MDL:FS-1020D;", 100, "KORVA FS-1020", 0},
        {"MDL:OTHER;MDL:FS-1020;", 100, "KORVA FS-1020", 1}, // a later field matches
        {"MDL:FS-1020;", 100, "XXXXXXFS-1020", 1},           // any six characters are skipped
        {"mdl:FS-1020;", 100, "KORVA FS-1020", 0},
        {"MDL:;", 100, "KORVA FS-1020", 0}, // an empty model names none
        {"MDL:", 100, "KORVA FS-1020", 0},
        {"MDL:FS-1020", 100, "KORVA FS-1020", 1}, // the last field without its ';'
        {"MDL:FS-1020;", 100, "KORVA", 0},        // shorter than the prefix
        {"MDL:FS-1020;", 100, "", 0},
        {"MDL:FS-1020;", 3, "KORVA FS-1020", 0},              // the ID ends before the field
        {"MDL:FS-10\0MDL:FS-1020;", 100, "KORVA FS-1020", 1}, // the ID ends at its NUL
        {"MDL:FS-1020\0;", 100, "KORVA FS-1020", 1},
        {"", 0, "KORVA FS-1020", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(DeviceModelMatches(c.id, c.length, c.driver), c.expected);
    }
    // Null means no match here, unlike in QueryDeviceValue, where a null argument answers 1.
    EXPECT_EQ(DeviceModelMatches(nullptr, 10, "KORVA FS"), 0);
    EXPECT_EQ(DeviceModelMatches("MDL:FS;", 10, nullptr), 0);
}

} // namespace

namespace {

// The stand-in status monitor answers over its simulated device.
TEST(DeviceQueryStandIn, ReadsTheSimulatedDevicesValue) {
    kvtest::ModuleCount modules;
    kvtest::DriverDir dir;
    dir.addStandIn("STM3Module", "kvstm");
    kvtest::ScopedEnv value("KVSTM_VALUE", "0x0304");
    uint32_t read = 0;
    EXPECT_EQ(QueryDeviceValue("P1", "KORVA FS-1020 KX", dir.iniPath().c_str(), &read), 1);
    EXPECT_EQ(read, 0x0304u);

    // The driver name without its first six characters is "FS-1020 KX", which does not begin with
    // FS-4000, so the same query now fails.
    kvtest::ScopedEnv model("KVSTM_MODEL", "FS-4000");
    // Clears the 0x0304 of the first query; otherwise the last check of the value could not tell a
    // failure from the old result.
    read = 0;
    EXPECT_EQ(QueryDeviceValue("P1", "KORVA FS-1020 KX", dir.iniPath().c_str(), &read), 0);
    EXPECT_EQ(read, 0u);
    EXPECT_EQ(kvtest::ModuleCount::open(), 0);
}

} // namespace
