// The registry through the platform layer: typed values, the size query
// protocol, case-insensitive names, and replacement that readers never see
// half done. On POSIX the store lives in a scratch directory; under Windows
// the tests work below a scratch key that is deleted afterwards.
#include "platform.h"
#ifndef _WIN32
#include "posix/registry.h"
#endif
#include "registry_root.h"
#include "unprivileged.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The registry calls return their error codes as signed numbers.
constexpr int32_t kMoreData = plat::kErrorMoreData;
constexpr int32_t kFileNotFound = plat::kErrorFileNotFound;
constexpr int32_t kInvalidParameter = plat::kErrorInvalidParameter;
constexpr int32_t kInvalidHandle = plat::kErrorInvalidHandle;
constexpr int32_t kAccessDenied = plat::kErrorAccessDenied;

class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(plat::regCreateKeyEx(plat::kHkeyLocalMachine, root.driverKey().c_str(),
                                       plat::kKeyReadWriteCreate, &key),
                  0);
    }
    void TearDown() override {
        if (key)
            plat::regCloseKey(key);
    }
    int32_t set(const char *name, uint32_t type, const std::string &bytes) {
        return plat::regSetValueEx(key, name, type, reinterpret_cast<const uint8_t *>(bytes.data()),
                                   static_cast<uint32_t>(bytes.size()));
    }
    // The value's type and bytes, read with the size query first.
    int32_t get(const char *name, uint32_t &type, std::string &bytes) {
        uint32_t size = 0;
        int32_t result = plat::regQueryValueEx(key, name, &type, nullptr, &size);
        if (result != 0)
            return result;
        bytes.assign(size, '\0');
        result = plat::regQueryValueEx(key, name, &type, reinterpret_cast<uint8_t *>(bytes.data()),
                                       &size);
        bytes.resize(size);
        return result;
    }
    kvtest::RegistryRoot root;
    plat::HKey key = nullptr;
};

// Enumeration hands out each subkey and value once by index, then says there
// are no more; a name that does not fit asks for more room.
TEST_F(RegistryTest, EnumerationListsSubKeysAndValuesByIndex) {
    for (const char *sub : {"Beta", "alpha"}) {
        plat::HKey child = nullptr;
        ASSERT_EQ(plat::regCreateKeyEx(key, sub, plat::kKeyReadWriteCreate, &child), 0) << sub;
        plat::regCloseKey(child);
    }
    ASSERT_EQ(set("Number", plat::kRegDword, std::string("\x01\0\0\0", 4)), 0);
    ASSERT_EQ(set("Text", plat::kRegSz, std::string("t\0", 2)), 0);

    std::vector<std::string> subKeys;
    char name[64];
    uint32_t index = 0;
    for (;; ++index) {
        uint32_t size = sizeof name;
        int32_t result = plat::regEnumKeyEx(key, index, name, &size);
        if (result == static_cast<int32_t>(plat::kErrorNoMoreItems))
            break;
        ASSERT_EQ(result, 0);
        EXPECT_EQ(size, std::strlen(name));
        subKeys.emplace_back(name);
    }
    std::sort(subKeys.begin(), subKeys.end()); // the store's order is its own
    EXPECT_EQ(subKeys, (std::vector<std::string>{"Beta", "alpha"}));

    std::vector<std::pair<std::string, uint32_t>> values;
    for (index = 0;; ++index) {
        uint32_t size = sizeof name;
        uint32_t type = plat::kRegNone;
        int32_t result = plat::regEnumValue(key, index, name, &size, &type);
        if (result == static_cast<int32_t>(plat::kErrorNoMoreItems))
            break;
        ASSERT_EQ(result, 0);
        EXPECT_EQ(size, std::strlen(name));
        values.emplace_back(name, type);
    }
    std::sort(values.begin(), values.end());
    EXPECT_EQ(values, (std::vector<std::pair<std::string, uint32_t>>{{"Number", plat::kRegDword},
                                                                     {"Text", plat::kRegSz}}));

    uint32_t small = 4; // "alpha" and its terminator need 6
    EXPECT_EQ(plat::regEnumKeyEx(key, 0, name, &small), kMoreData);
}

TEST_F(RegistryTest, ValuesOfEachTypeRoundTrip) {
    const struct {
        const char *name;
        uint32_t type;
        std::string bytes;
    } cases[] = {
        {"TempFilePath", plat::kRegSz, std::string("/var/spool/kv\0", 14)},
        {"Empty", plat::kRegSz, std::string("\0", 1)},
        {"LastEraseTime", plat::kRegBinary, std::string("\xE8\x07\x03\0\x02\0\x05\0\0\xFF", 10)},
        {"NoBytes", plat::kRegBinary, std::string()},
        {"KVCLUE", plat::kRegDword, std::string("\x01\x00\x00\x80", 4)},
        {"Multi", plat::kRegMultiSz, std::string("a\0b\0\0", 5)},
    };
    for (const auto &c : cases)
        ASSERT_EQ(set(c.name, c.type, c.bytes), 0) << c.name;
    for (const auto &c : cases) {
        uint32_t type = 0;
        std::string bytes;
        ASSERT_EQ(get(c.name, type, bytes), 0) << c.name;
        EXPECT_EQ(type, c.type) << c.name;
        EXPECT_EQ(bytes, c.bytes) << c.name;
    }
    EXPECT_EQ(root.dword(root.driverKey(), "KVCLUE"), 0x80000001u);
}

TEST_F(RegistryTest, SizeQueryProtocol) {
    ASSERT_EQ(set("Value", plat::kRegBinary, "0123456789"), 0);
    uint32_t type = 0, size = 0;
    // no buffer: the size alone
    EXPECT_EQ(plat::regQueryValueEx(key, "Value", &type, nullptr, &size), 0);
    EXPECT_EQ(size, 10u);
    EXPECT_EQ(type, plat::kRegBinary);
    // neither buffer nor size: whether it exists
    EXPECT_EQ(plat::regQueryValueEx(key, "Value", nullptr, nullptr, nullptr), 0);
    // too small: more data, the size needed, the buffer left alone
    uint8_t small[4] = {'x', 'x', 'x', 'x'};
    size = sizeof small;
    EXPECT_EQ(plat::regQueryValueEx(key, "Value", &type, small, &size), kMoreData);
    EXPECT_EQ(size, 10u);
    // big enough: the bytes and their count
    uint8_t big[32] = {};
    size = sizeof big;
    EXPECT_EQ(plat::regQueryValueEx(key, "Value", &type, big, &size), 0);
    EXPECT_EQ(size, 10u);
    EXPECT_EQ(std::memcmp(big, "0123456789", 10), 0);
    // missing value: file not found
    EXPECT_EQ(plat::regQueryValueEx(key, "Missing", &type, nullptr, &size), kFileNotFound);
}

TEST_F(RegistryTest, NamesMatchWithoutCaseAndKeepTheirSpelling) {
    ASSERT_EQ(set("LastEraseTime", plat::kRegBinary, "abc"), 0);
    ASSERT_EQ(set("LASTERASETIME", plat::kRegBinary, "xyz"), 0);
    uint32_t type = 0;
    std::string bytes;
    ASSERT_EQ(get("lasterasetime", type, bytes), 0);
    EXPECT_EQ(bytes, "xyz");

    // the key, opened in another spelling, is the same key
    std::string other = root.driverKey();
    for (char &c : other)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    plat::HKey again = nullptr;
    ASSERT_EQ(plat::regOpenKeyEx(plat::kHkeyLocalMachine, other.c_str(), plat::kKeyRead, &again),
              0);
    EXPECT_EQ(plat::regQueryValueEx(again, "LastERASEtime", &type, nullptr, nullptr), 0);
    plat::regCloseKey(again);

#ifndef _WIN32
    // one key directory and one value file, in the spelling they were made with
    fs::path dir = fs::path(root.directory()) / "HKEY_LOCAL_MACHINE" / "SOFTWARE" / "KORVA" /
                   "PRINTER" / root.driverName();
    ASSERT_TRUE(fs::is_directory(dir));
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"LastEraseTime.REG_BINARY"});
#endif
}

TEST_F(RegistryTest, AnotherTypeReplacesTheValue) {
    ASSERT_EQ(set("TempFilePath", plat::kRegSz, std::string("/tmp\0", 5)), 0);
    ASSERT_EQ(set("tempfilepath", plat::kRegBinary, "\x01\x02"), 0);
    uint32_t type = 0;
    std::string bytes;
    ASSERT_EQ(get("TempFilePath", type, bytes), 0);
    EXPECT_EQ(type, plat::kRegBinary);
    EXPECT_EQ(bytes, "\x01\x02");
#ifndef _WIN32
    fs::path dir = fs::path(root.directory()) / "HKEY_LOCAL_MACHINE" / "SOFTWARE" / "KORVA" /
                   "PRINTER" / root.driverName();
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"TempFilePath.REG_BINARY"});
#endif
}

TEST_F(RegistryTest, MissingKeysValuesAndDeletion) {
    plat::HKey missing = nullptr;
    EXPECT_EQ(plat::regOpenKeyEx(plat::kHkeyLocalMachine, (root.driverKey() + "\\Nope").c_str(),
                                 plat::kKeyRead, &missing),
              kFileNotFound);
    EXPECT_EQ(plat::regDeleteValue(key, "Nope"), kFileNotFound);

    ASSERT_EQ(set("Gone", plat::kRegDword, std::string(4, '\0')), 0);
    EXPECT_EQ(plat::regDeleteValue(key, "GONE"), 0);
    EXPECT_EQ(plat::regQueryValueEx(key, "Gone", nullptr, nullptr, nullptr), kFileNotFound);

    // a key is deleted only without subkeys, its values go with it
    const std::string child = root.driverKey() + "\\Child";
    plat::HKey created = nullptr;
    ASSERT_EQ(plat::regCreateKeyEx(plat::kHkeyLocalMachine, (child + "\\Grandchild").c_str(),
                                   plat::kKeyAllAccess, &created),
              0);
    ASSERT_EQ(
        plat::regSetValueEx(created, "v", plat::kRegSz, reinterpret_cast<const uint8_t *>("x"), 2),
        0);
    plat::regCloseKey(created);
    EXPECT_NE(plat::regDeleteKey(plat::kHkeyLocalMachine, child.c_str()), 0);
    EXPECT_EQ(plat::regDeleteKey(plat::kHkeyLocalMachine, (child + "\\grandCHILD").c_str()), 0);
    EXPECT_EQ(plat::regDeleteKey(plat::kHkeyLocalMachine, child.c_str()), 0);
    EXPECT_EQ(plat::regOpenKeyEx(plat::kHkeyLocalMachine, child.c_str(), plat::kKeyRead, &missing),
              kFileNotFound);
}

// A handle allows what it was opened for: a key opened for reading takes no
// value and loses none.
TEST_F(RegistryTest, AKeyOpenedForReadingTakesNoWrites) {
    ASSERT_EQ(set("Kept", plat::kRegDword, std::string(4, '\1')), 0);
    plat::HKey reading = nullptr;
    ASSERT_EQ(plat::regOpenKeyEx(plat::kHkeyLocalMachine, root.driverKey().c_str(), plat::kKeyRead,
                                 &reading),
              0);
    const uint8_t zero[4] = {};
    EXPECT_EQ(plat::regSetValueEx(reading, "Kept", plat::kRegDword, zero, 4), kAccessDenied);
    EXPECT_EQ(plat::regSetValueEx(reading, "New", plat::kRegDword, zero, 4), kAccessDenied);
    EXPECT_EQ(plat::regDeleteValue(reading, "Kept"), kAccessDenied);
    EXPECT_EQ(root.dword(root.driverKey(), "Kept"), 0x01010101u);
    EXPECT_EQ(plat::regQueryValueEx(reading, "New", nullptr, nullptr, nullptr), kFileNotFound);
    plat::regCloseKey(reading);
}

#ifndef _WIN32
// A key whose directory the caller cannot write opens for reading only; one
// below it that is writable opens for everything.
TEST_F(RegistryTest, WriteAccessNeedsAWritableKey) {
    ASSERT_EQ(set("Kept", plat::kRegDword, std::string(4, '\1')), 0);
    const std::string child = root.driverKey() + "\\Open";
    plat::HKey created = nullptr;
    ASSERT_EQ(
        plat::regCreateKeyEx(plat::kHkeyLocalMachine, child.c_str(), plat::kKeyAllAccess, &created),
        0);
    plat::regCloseKey(created);
    kvtest::OpenToEveryone(root.directory());
    const std::string keyDirectory =
        root.directory() + "/HKEY_LOCAL_MACHINE/SOFTWARE/KORVA/PRINTER/" + root.driverName();
    kvtest::MakeReadOnly(keyDirectory);
    const struct {
        uint32_t access;
        int32_t readOnlyKey; // the result on the read-only key, on the writable one 0
    } cases[] = {
        {plat::kKeyRead, 0},
        {0x0001, 0},                 // query value
        {0x0002, kAccessDenied},     // set value
        {0x0004, kAccessDenied},     // create subkey
        {0x00010000, kAccessDenied}, // delete
        {plat::kKeyWrite, kAccessDenied},
        {plat::kKeyReadWriteCreate, kAccessDenied},
        {plat::kKeyAllAccess, kAccessDenied},
        {0x40000000, kAccessDenied}, // generic write
    };
    std::string failures = kvtest::RunUnprivileged([&]() -> std::string {
        std::string found;
        auto expect = [&](const char *what, uint32_t access, int32_t got, int32_t wanted) {
            if (got != wanted)
                found += std::string(what) + " with " + std::to_string(access) + ": " +
                         std::to_string(got) + "; ";
        };
        for (const auto &c : cases) {
            for (bool create : {false, true}) {
                for (const std::string &sub : {root.driverKey(), child}) {
                    plat::HKey opened = reinterpret_cast<plat::HKey>(1);
                    int32_t got = create ? plat::regCreateKeyEx(plat::kHkeyLocalMachine,
                                                                sub.c_str(), c.access, &opened)
                                         : plat::regOpenKeyEx(plat::kHkeyLocalMachine, sub.c_str(),
                                                              c.access, &opened);
                    int32_t wanted = sub == child ? 0 : c.readOnlyKey;
                    expect(sub == child ? (create ? "create open" : "open open")
                                        : (create ? "create read-only" : "open read-only"),
                           c.access, got, wanted);
                    if (got == 0)
                        plat::regCloseKey(opened);
                    else if (opened != nullptr)
                        found += "a refused open left a handle; ";
                }
            }
        }
        // a new subkey of the read-only key cannot be made
        plat::HKey opened = nullptr;
        expect("new subkey", plat::kKeyRead,
               plat::regCreateKeyEx(plat::kHkeyLocalMachine, (root.driverKey() + "\\New").c_str(),
                                    plat::kKeyRead, &opened),
               kAccessDenied);
        return found;
    });
    kvtest::OpenToEveryone(keyDirectory);
    EXPECT_EQ(failures, "");
    EXPECT_EQ(root.dword(root.driverKey(), "Kept"), 0x01010101u);
}
#endif

#ifndef _WIN32
// Names that would lead out of the store or that no file can carry are refused.
TEST_F(RegistryTest, NamesOutsideTheStoreAreRefused) {
    plat::HKey escaped = nullptr;
    for (const char *sub : {"SOFTWARE\\..\\..\\etc", "..", "A\\.\\B"}) {
        EXPECT_EQ(plat::regCreateKeyEx(plat::kHkeyLocalMachine, sub, plat::kKeyAllAccess, &escaped),
                  kInvalidParameter)
            << sub;
        EXPECT_EQ(escaped, nullptr);
    }
    EXPECT_EQ(set("a/b", plat::kRegSz, "x"), kInvalidParameter);
    EXPECT_EQ(set(std::string(300, 'n').c_str(), plat::kRegSz, "x"), kInvalidParameter);
    EXPECT_EQ(set("x", 0x1234, "x"), kInvalidParameter);
    // a store that cannot be made: a file stands where its directory would be
    const std::string blocked = root.directory() + "/file";
    std::ofstream(blocked) << "x";
    setenv("KVSPOOL_REGISTRY", blocked.c_str(), 1);
    EXPECT_NE(
        plat::regCreateKeyEx(plat::kHkeyLocalMachine, "SOFTWARE", plat::kKeyAllAccess, &escaped),
        0);
    EXPECT_EQ(escaped, nullptr);
    setenv("KVSPOOL_REGISTRY", root.directory().c_str(), 1);
    // a handle that is no key
    int notAKey = 0;
    EXPECT_EQ(plat::regQueryValueEx(&notAKey, "x", nullptr, nullptr, nullptr), kInvalidHandle);
}
#endif

#ifndef _WIN32
// What a reader meets while a value changes its type: the new file is in
// place, the old one not yet removed (and stays after a writer that died
// there).
struct TypeChangeWindow {
    plat::HKey key = nullptr;
    fs::path directory;
    uint32_t opened = 0;
    std::vector<std::string> files;
    uint32_t type = 0;
    std::string bytes;
    std::vector<std::pair<std::string, uint32_t>> listed;
};

void ReadInTheWindow(void *context) {
    auto &w = *static_cast<TypeChangeWindow *>(context);
    ++w.opened;
    for (const auto &entry : fs::directory_iterator(w.directory))
        w.files.push_back(entry.path().filename().string());
    std::sort(w.files.begin(), w.files.end());
    char data[64] = {};
    uint32_t size = sizeof data;
    if (plat::regQueryValueEx(w.key, "Value", &w.type, reinterpret_cast<uint8_t *>(data), &size) ==
        0)
        w.bytes.assign(data, size);
    char name[64];
    uint32_t nameSize = sizeof name, type = 0;
    for (uint32_t index = 0; plat::regEnumValue(w.key, index, name, &nameSize, &type) == 0;
         ++index, nameSize = sizeof name)
        w.listed.emplace_back(name, type);
}

// In that window a reader takes the new file, whatever the old one's time
// says: older, just older (or the same, on a file system whose clock moves
// in ticks), or ahead of a clock that was since set back.
TEST_F(RegistryTest, InATypeChangeAReaderTakesTheNewFile) {
    const fs::path dir = fs::path(root.directory()) / "HKEY_LOCAL_MACHINE" / "SOFTWARE" / "KORVA" /
                         "PRINTER" / root.driverName();
    // both ways, so that the new file is the first of the two in the
    // directory once and the second once
    const struct Value {
        uint32_t type;
        const char *file;
        std::string bytes;
    } text{plat::kRegSz, "Value.REG_SZ", std::string("old\0", 4)},
        number{plat::kRegDword, "Value.REG_DWORD", "\x01\x02\x03\x04"};
    const std::pair<const Value &, const Value &> changes[] = {{text, number}, {number, text}};
    const struct {
        const char *what;
        long seconds; // the old file's time from now, or 0 to leave it as written
    } times[] = {{"an hour older", -3600}, {"written just before", 0}, {"an hour ahead", 3600}};
    for (const auto &[from, to] : changes) {
        for (const auto &t : times) {
            SCOPED_TRACE(std::string(from.file) + " to " + to.file + ", " + t.what);
            plat::regDeleteValue(key, "Value");
            ASSERT_EQ(set("Value", from.type, from.bytes), 0);
            if (t.seconds != 0) {
                timespec stamps[2] = {{0, UTIME_OMIT}, {time(nullptr) + t.seconds, 0}};
                ASSERT_EQ(utimensat(AT_FDCWD, (dir / from.file).c_str(), stamps, 0), 0);
            }
            TypeChangeWindow window;
            window.key = key;
            window.directory = dir;
            plat::posix::setRegistryTypeChangeWindow(ReadInTheWindow, &window);
            const int32_t result = set("Value", to.type, to.bytes);
            plat::posix::setRegistryTypeChangeWindow(nullptr, nullptr);
            ASSERT_EQ(result, 0);
            ASSERT_EQ(window.opened, 1u);
            EXPECT_EQ(window.files, (std::vector<std::string>{"Value.REG_DWORD", "Value.REG_SZ"}));
            EXPECT_EQ(window.type, to.type);
            EXPECT_EQ(window.bytes, to.bytes);
            EXPECT_EQ(window.listed,
                      (std::vector<std::pair<std::string, uint32_t>>{{"Value", to.type}}));
        }
    }
}
#endif

// A reader that queries size and bytes while a writer rewrites the value in
// a loop sees either the old or the new value, whole, never a mixture.
struct Race {
    plat::HKey key;
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> torn{0};
    std::atomic<uint32_t> reads{0};
};

const std::string kShort(64, 'a');
const std::string kLong(4000, 'b');

uint32_t KV_STDCALL readLoop(void *argument) {
    auto &race = *static_cast<Race *>(argument);
    std::string buffer(8192, '\0');
    while (!race.stop.load()) {
        uint32_t size = static_cast<uint32_t>(buffer.size());
        uint32_t type = 0;
        if (plat::regQueryValueEx(race.key, "Value", &type,
                                  reinterpret_cast<uint8_t *>(buffer.data()), &size) != 0) {
            ++race.torn;
            continue;
        }
        std::string got = buffer.substr(0, size);
        if (got != kShort && got != kLong)
            ++race.torn;
        ++race.reads;
    }
    return 0;
}

TEST_F(RegistryTest, ReaderNeverSeesHalfAValue) {
    ASSERT_EQ(set("Value", plat::kRegBinary, kShort), 0);
    Race race{key};
    plat::Handle reader = plat::createThread(readLoop, &race, nullptr);
    ASSERT_NE(reader, nullptr);
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(set("Value", plat::kRegBinary, i % 2 ? kShort : kLong), 0);
    while (race.reads.load() < 50)
        plat::sleep(1);
    race.stop = true;
    EXPECT_EQ(plat::waitForSingleObject(reader, plat::kInfinite), plat::kWaitObject0);
    plat::closeHandle(reader);
    EXPECT_EQ(race.torn.load(), 0u);
}

} // namespace
