/*
 * Checks how a key number becomes a key name, the name a value from the driver's ini file, the
 * value a path beside that file, and the path a loaded module. The fixture writes the same k.ini
 * into a temporary driver directory before each of its tests, and a test that needs another value
 * overwrites that file. Failures are told apart by what they leave behind: a missing value writes
 * the marker text, while a number without a key leaves the caller's buffer as it was. Fault scopes
 * serve two purposes here, to make a platform call fail and to count how often one was made.
 */
#include "config/driver_ini.h"

#include "driver_dir.h"
#include "fault.h"
#include "ops_override.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using plat::fault::Kind;

// The key table as the driver's ini files know it, one "number name" pair
// after another.
constexpr char kKeyTable[] =
    "1 SplResourceModule 2 UserIFModule 6 CompressModule 7 OutputModule 10 OutputModule95 "
    "11 KjlGenModule 12 PtnGenModule 13 NameDBModuleP 14 NameDBModuleI 16 DrvPageModule "
    "17 PrnPageModule 19 CMTableData 20 ColorTransModule 21 PrnMonoModule 22 DrvMonoModule "
    "24 Form3Module 25 HelpFile 26 HelpFileS 27 IMMDModule 28 JobConModule 29 CfgFileI "
    "30 DatFileI 31 UcfFileI 32 WatFileI 33 ReplayModuleI 34 OutputModuleI 35 UIModuleI "
    "36 UIRESModuleI 37 UIRES2ModuleI 38 UtilModuleI 39 DispMsgModule 40 PrnInfoModuleI "
    "41 PrnInfo2ModuleI 42 PrnModelIDI 43 UMDModule 44 LangIDI 45 STMModuleI 46 STM2ModuleI "
    "47 ModelNameI 48 ICMCheckSumI 49 ProgressMeterI 50 ExeNameI 51 ManualSetData "
    "52 StampMarkData 53 MNLFile 54 STMFile 55 TagData 56 RAWHandlerModule 57 PrePrnI "
    "58 PreviewUII 59 PrePrnJobConI 60 PrePrnUMRI 61 PrePrnIMMDI 62 PrePrnOutputI 65 MWModule "
    "66 HalftoneEngineModule 67 OutPutResource 68 WaterMarkDialog 69 InkDispControl "
    "70 OutPutResouceNum 71 PreviewUI2I 72 InfFileNameI 73 STM3ModuleI 74 KVWSRUN 75 KVWSENV "
    "76 KVWSTMS 77 KVWSRCV 79 UMDModule95 80 FreePaperData 81 FRPFile 82 UserIFModuleHighEnd "
    "83 UMDModuleNT4 85 StampResourceModule 86 StampMarkDll 87 IMMDMonoModule "
    "88 NameDBModuleMonoP 89 OutputModuleI_QSLP3 93 EventLogI 94 StampSpec 95 STM3Module "
    "96 LocalizeFileI 97 SAInstI 98 SADatI 100 ZBPLPTI 101 ZBPrflI 102 ZBAPII 103 ZBPShareI "
    "104 ZBPSAgentI 105 ZBAPIX 106 D4PacketI 107 DevIDNCT 108 StatusNCT 109 ZBRcvCTO";

// Walks the numbers 0 to 199 rather than the table's rows, so the gaps are tested too: 3 to 5 and
// 78, for example, must give null. A key added to the module needs its row here and a new row
// count.
TEST(ModuleKeyTable, EveryNumberHasExactlyItsKey) {
    std::string expected[200];
    std::istringstream in(kKeyTable);
    unsigned number;
    std::string name;
    unsigned rows = 0;
    // The loop ends when the extraction fails at the end of the string. Each number indexes the
    // array directly, so a row must stay below 200.
    while (in >> number >> name) {
        expected[number] = name;
        ++rows;
    }
    // Without this count, a parse that stopped early would leave empty slots, and the loop below
    // would then expect null for numbers that do have a key.
    ASSERT_EQ(rows, 93u);
    for (uint32_t key = 0; key < 200; ++key) {
        const char *got = ModuleKeyName(key);
        if (expected[key].empty())
            EXPECT_EQ(got, nullptr) << key;
        else
            EXPECT_STREQ(got, expected[key].c_str()) << key;
    }
    // 0x10000 + 28 has the same low 16 bits as 28, so a lookup that cut the number to 16 bits
    // would answer "JobConModule" here.
    EXPECT_EQ(ModuleKeyName(0x10000u + 28), nullptr);
    EXPECT_EQ(kModuleJobConModule, 28);
    EXPECT_EQ(kModuleDispMsgModule, 39);
}

// A driver directory with an ini file written by the test.
class DriverIni : public ::testing::Test {
protected:
    // Each line of the file feeds a case of its own: a key in the wrong section, the marker in two
    // spellings, an empty value, a value with a subdirectory, a module that does not exist and a
    // value of 300 characters.
    void SetUp() override {
        ini_ = dir_.file("k.ini");
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before a test reads it.
        std::ofstream(ini_) << "[Other Section]\n"
                               "CompressModule=elsewhere\n"
                               "[User Mode Printer Driver Information]\n"
                               "JobConModule=jc.so\n"
                               "Form3Module=Error\n"
                               "STM3Module=error\n"
                               "SplResourceModule=\n"
                               "UserIFModule=sub"
                            << plat::kPathSeparator
                            << "ui.so\n"
                               "DispMsgModule=missing-module.so\n"
                               "HelpFile="
                            << std::string(300, 'h') << "\n";
    }

    // Ends in a separator, so a test can append a file name directly, and its length counts that
    // separator.
    std::string directory() const { return dir_.path() + plat::kPathSeparator; }

    kvtest::DriverRootDir dir_;
    std::string ini_;
};

// The result is 0 exactly when the text that comes back is "Error". A key that is present with
// that value therefore cannot be told from an absent one, while an empty value counts as found.
TEST_F(DriverIni, ReadsValuesAndTellsMissingOnesByTheExactMarker) {
    struct Case {
        uint32_t key;
        int result;
        const char *text;
    } cases[] = {
        {kModuleJobConModule, 1, "jc.so"},
        {kModuleForm3Module, 0, "Error"},    // present, but the marker
        {kModuleSTM3Module, 1, "error"},     // the marker is case-sensitive
        {kModuleSplResourceModule, 1, ""},   // present and empty
        {kModuleCompressModule, 0, "Error"}, // only in another section
        {kModuleCfgFileI, 0, "Error"},       // absent
    };
    for (const Case &c : cases) {
        // The buffer starts with other text, so a call that reports success for the empty value
        // but writes nothing fails the comparison.
        char out[plat::kMaxPath] = "untouched";
        EXPECT_EQ(ReadDriverIniValue(c.key, ini_.c_str(), out, sizeof out), c.result) << c.key;
        EXPECT_STREQ(out, c.text) << c.key;
    }
}

// A missing file, an empty file name and a failing read all end like a missing key: result 0 and
// the marker in the buffer.
TEST_F(DriverIni, FailsForAFileThatCannotBeRead) {
    char out[plat::kMaxPath] = {};
    std::string missing = dir_.file("none.ini");
    EXPECT_EQ(ReadDriverIniValue(kModuleJobConModule, missing.c_str(), out, sizeof out), 0);
    EXPECT_STREQ(out, "Error");
    EXPECT_EQ(ReadDriverIniValue(kModuleJobConModule, "", out, sizeof out), 0);
    EXPECT_STREQ(out, "Error");

    // The file exists and holds the key, so only the injected failure of the ini read can produce
    // the marker here.
    plat::fault::Scope fault({Kind::Ini, plat::fault::Side::Any, plat::fault::kEveryCall, 2});
    EXPECT_EQ(ReadDriverIniValue(kModuleJobConModule, ini_.c_str(), out, sizeof out), 0);
    EXPECT_STREQ(out, "Error");
}

TEST_F(DriverIni, NumbersWithoutKeyFailWithoutReadingTheFile) {
    // A scope without a rule is used here for its counters, which the last check reads.
    plat::fault::Scope counting;
    for (uint32_t key : {0u, 3u, 92u, 110u, 65535u}) {
        // A missing key would overwrite this with "Error". That "keep" survives shows the number
        // was refused before the buffer was handed to the reader.
        char out[8] = "keep";
        EXPECT_EQ(ReadDriverIniValue(key, ini_.c_str(), out, sizeof out), 0) << key;
        EXPECT_STREQ(out, "keep");
        char path[plat::kMaxPath] = "keep";
        EXPECT_EQ(ResolveModulePath(key, path, ini_.c_str()), 0) << key;
        EXPECT_STREQ(path, "keep");
    }
    // This key is valid and its value exists, so the null buffer alone causes the refusal, again
    // without a read.
    EXPECT_EQ(ResolveModulePath(kModuleJobConModule, nullptr, ini_.c_str()), 0);
    EXPECT_EQ(plat::fault::calls(Kind::Ini), 0u);
}

TEST_F(DriverIni, RefusesAValueThatDoesNotFitItsBuffer) {
    char out[plat::kMaxPath] = {};
    EXPECT_EQ(ReadDriverIniValue(kModuleHelpFile, ini_.c_str(), out, sizeof out), 0);
    // The refused value is cut but still terminated within the buffer, so strlen stays in bounds.
    EXPECT_LT(std::strlen(out), sizeof out);
    // "jc.so" needs six bytes, and a seventh to tell it was not cut
    char small[6] = {};
    EXPECT_EQ(ReadDriverIniValue(kModuleJobConModule, ini_.c_str(), small, sizeof small), 0);
    // The reader's count cannot exceed the size minus one. With six bytes "jc.so" gives 5, the
    // same as a longer value cut to fit; with seven bytes 5 is below 6, which proves that the
    // value is whole.
    char enough[7] = {};
    EXPECT_EQ(ReadDriverIniValue(kModuleJobConModule, ini_.c_str(), enough, sizeof enough), 1);
    EXPECT_STREQ(enough, "jc.so");
    // the size counts as a 16-bit number: 0x10000 is no room at all
    EXPECT_EQ(ReadDriverIniValue(kModuleJobConModule, ini_.c_str(), out, 0x10000u), 0);
}

// A value is appended to the ini file's directory as it stands, so "sub" with a separator and
// "ui.so" lands one level below. An empty value, the marker and an overlong value each give 0.
TEST_F(DriverIni, ResolvesNamesInTheIniFilesDirectory) {
    const std::string sep(1, plat::kPathSeparator);
    struct Case {
        uint32_t key;
        std::string ini;
        int result;
        std::string path;
    } cases[] = {
        {kModuleJobConModule, ini_, 1, directory() + "jc.so"},
        {kModuleUserIFModule, ini_, 1, directory() + "sub" + sep + "ui.so"},
        // an empty value would name the directory itself: no module there
        {kModuleSplResourceModule, ini_, 0, ""},
        {kModuleForm3Module, ini_, 0, ""},
        {kModuleHelpFile, ini_, 0, ""},
    };
    for (const Case &c : cases) {
        char out[plat::kMaxPath] = {};
        EXPECT_EQ(ResolveModulePath(c.key, out, c.ini.c_str()), c.result) << c.key;
        // The path is compared on success only; what a refused call leaves in the buffer is not
        // fixed by this test.
        if (c.result) {
            EXPECT_EQ(std::string(out), c.path) << c.key;
        }
    }
}

TEST_F(DriverIni, RefusesADirectoryPathAndAPathWithoutDirectory) {
    // An ini path that ends in a separator has an empty file name: an empty
    // component, refused before the reader is asked (here a fake one that
    // would answer).
    kvtest::DriverRootDir other;
    std::string sep(1, plat::kPathSeparator);
    char out[plat::kMaxPath] = {};
    kvtest::OpsOverride reader;
    // The fake answers "jc.so" for whatever key and file it is asked. A result of 0 below must
    // then come from the check of the ini path and not from a value that was not found.
    reader.table().getPrivateProfileString = [](const char *, const char *, const char *,
                                                char *text, uint32_t size,
                                                const char *) -> uint32_t {
        std::strncpy(text, "jc.so", size);
        return 5;
    };
    reader.install();
    std::string dirIni = other.path() + sep;
    EXPECT_EQ(ResolveModulePath(kModuleJobConModule, out, dirIni.c_str()), 0);
    // A bare file name has no separator, so there is no directory to put the module in.
    EXPECT_EQ(ResolveModulePath(kModuleJobConModule, out, "k.ini"), 0);
    EXPECT_EQ(std::string(out), "");
}

TEST_F(DriverIni, RefusesAComposedPathLongerThan259Characters) {
    // The value is chosen so that the directory and the value make exactly
    // 259 characters, then one more.
    std::string dir = directory();
    // 259 characters and the terminator fill a 260-byte path buffer exactly, and one character
    // more must be refused.
    for (size_t total : {size_t{259}, size_t{260}}) {
        // With a directory of 40 characters the value gets 219, then 220. The value alone still
        // fits the reader's buffer, so the refusal is due to the composed length. The subtraction
        // is unsigned and needs a directory shorter than 259 characters.
        std::string value(total - dir.size(), 'm');
        std::ofstream(ini_) << "[User Mode Printer Driver Information]\nJobConModule=" << value
                            << "\n";
        // Eight spare bytes behind the real buffer size catch a write past its end.
        char out[plat::kMaxPath + 8];
        std::memset(out, '#', sizeof out);
        int result = ResolveModulePath(kModuleJobConModule, out, ini_.c_str());
        if (total == 259) {
            EXPECT_EQ(result, 1);
            EXPECT_EQ(std::string(out), dir + value);
        } else {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(out[plat::kMaxPath], '#'); // nothing written past the buffer
        }
    }
}

TEST(IniDirectory, ComposesANameInTheIniFilesDirectoryOrLeavesTheBufferAlone) {
    const std::string sep(1, plat::kPathSeparator);
    kvtest::DriverRootDir root;
    // The test creates neither "d" nor "e", so success shows that the path is composed as text,
    // without looking for the directory or the file.
    const std::string dir = root.path() + sep + "d" + sep + "e" + sep;
    const std::string ini = dir + "k.ini";
    char out[plat::kMaxPath + 1];
    std::memset(out, '#', sizeof out);
    EXPECT_EQ(IniDirectoryPath(ini.c_str(), "lib.so", out), 1);
    EXPECT_EQ(std::string(out), dir + "lib.so");
    // The longest name that fits: directory and name take kMaxPath - 1 characters and the
    // terminator takes the last byte.
    const std::string fits(plat::kMaxPath - 1 - dir.size(), 'n');
    EXPECT_EQ(IniDirectoryPath(ini.c_str(), fits.c_str(), out), 1);
    EXPECT_EQ(std::string(out), dir + fits);

    // Filled anew because the successful calls above wrote to it; the '#' checks at the end then
    // cover the refusals that follow.
    std::memset(out, '#', sizeof out);
    const std::string tooLong = fits + "n";
    EXPECT_EQ(IniDirectoryPath(ini.c_str(), tooLong.c_str(), out), 0);
    EXPECT_EQ(IniDirectoryPath("k.ini", "lib.so", out), 0); // no directory part
    EXPECT_EQ(IniDirectoryPath(nullptr, "lib.so", out), 0);
    EXPECT_EQ(IniDirectoryPath(ini.c_str(), nullptr, out), 0);
    EXPECT_EQ(IniDirectoryPath(ini.c_str(), "lib.so", nullptr), 0);
    EXPECT_EQ(out[0], '#');
    EXPECT_EQ(out[plat::kMaxPath], '#');
}

// The fixture's SplResourceModule is empty and the second ini file does not exist. In both cases
// the load count must stay 0, so the refusal comes before the platform is asked to load.
TEST_F(DriverIni, LoadsTheResourceModuleOnlyWhenItsPathResolves) {
    plat::fault::Scope counting;
    EXPECT_EQ(LoadResourceModule(ini_.c_str()), nullptr); // the directory itself: refused
    EXPECT_EQ(plat::fault::calls(Kind::ModuleLoad), 0u);
    std::string missing = dir_.file("none.ini");
    EXPECT_EQ(LoadResourceModule(missing.c_str()), nullptr);
    EXPECT_EQ(plat::fault::calls(Kind::ModuleLoad), 0u);
    // Freeing null must be harmless, because a caller may pass on the result of a failed load.
    FreeModule(nullptr);
}

TEST(ResourceModule, LoadsTheModuleBesideTheIniFile) {
#ifdef _WIN32
    const std::string name = "testmod.dll";
#else
    const std::string name = "testmod.so";
#endif
    kvtest::DriverRootDir dir;
    // The ini file names the module without a directory, so the module has to lie beside the ini
    // file to be found.
    std::filesystem::copy_file(std::string(KV_TEST_MODULE_DIR) + "/" + name, dir.file(name));
    std::string ini = dir.file("k.ini");
    std::ofstream(ini) << "[User Mode Printer Driver Information]\nSplResourceModule=" << name
                       << "\n";
    plat::Module module = LoadResourceModule(ini.c_str());
    ASSERT_NE(module, nullptr);
    // A resource that can be found shows that the handle belongs to a module that is really
    // mapped.
    EXPECT_NE(plat::findResource(module, 1025, 513), nullptr);
    // Windows does not delete the file of a loaded module, so the module is released while its
    // directory object is still alive.
    FreeModule(module);
}

} // namespace
