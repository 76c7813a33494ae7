// The open that follows a new temp name in the Windows build: whatever the
// open asks, it gets that access and that sharing, and once it is closed the
// name is free for every open and for its deletion.
#include "platform.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <windows.h>

namespace {

// Whether another open of path gets a handle.
bool OpensAgain(const char *path, DWORD access, DWORD share) {
    HANDLE file = CreateFileA(path, access, share, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(file);
    return true;
}

struct OpenCase {
    const char *what;
    uint32_t access, share, disposition, flags;
};

TEST(TempNameOpen, GetsTheAccessAndSharingItAsksFor) {
    constexpr uint32_t kShareAll = plat::kShareRead | plat::kShareWrite | plat::kShareDelete;
    const OpenCase cases[] = {
        {"a page file's open", plat::kGenericWrite, plat::kShareNone, plat::kOpenAlways,
         plat::kFileAttributeTemporary},
        {"reading and writing an existing file", plat::kGenericRead | plat::kGenericWrite,
         plat::kShareNone, plat::kOpenExisting, 0},
        {"reading, shared with readers", plat::kGenericRead, plat::kShareRead, plat::kOpenExisting,
         0},
        {"writing, shared with everyone", plat::kGenericWrite, kShareAll, plat::kOpenAlways, 0},
    };
    for (const OpenCase &c : cases) {
        SCOPED_TRACE(c.what);
        kvtest::TempDir dir;
        char name[plat::kMaxPath] = {};
        ASSERT_NE(plat::getTempFileName(dir.path().c_str(), "DSP", 0, name), 0u);
        plat::setLastError(0);
        plat::Handle file =
            plat::createFile(name, c.access, c.share, nullptr, c.disposition, c.flags);
        ASSERT_NE(file, plat::kInvalidHandle);
        if (c.disposition == plat::kOpenAlways) {
            EXPECT_EQ(plat::getLastError(), plat::kErrorAlreadyExists);
        }

        // the handle can do what it was asked for and no more
        char byte = 'x';
        uint32_t done = 0;
        EXPECT_EQ(plat::writeFile(file, &byte, 1, &done) != 0,
                  (c.access & plat::kGenericWrite) != 0);
        plat::setFilePointer(file, 0, plat::kFileBegin);
        EXPECT_EQ(plat::readFile(file, &byte, 1, &done) != 0, (c.access & plat::kGenericRead) != 0);
        // another reader gets in exactly when the open shares reading
        EXPECT_EQ(OpensAgain(name, GENERIC_READ, kShareAll), (c.share & plat::kShareRead) != 0);
        plat::closeHandle(file);

        EXPECT_TRUE(OpensAgain(name, GENERIC_READ | GENERIC_WRITE, 0));
        EXPECT_TRUE(plat::deleteFile(name));
        EXPECT_EQ(GetFileAttributesA(name), INVALID_FILE_ATTRIBUTES);
    }
}

// A new name deleted, copied onto or probed with a deletion at its close
// (the core's other uses of a name) is free for that at once.
TEST(TempNameOpen, TheOtherUsesOfANewNameFindItFree) {
    kvtest::TempDir dir;
    char name[plat::kMaxPath] = {};
    ASSERT_NE(plat::getTempFileName(dir.path().c_str(), "DSP", 0, name), 0u);
    EXPECT_TRUE(plat::deleteFile(name));
    EXPECT_EQ(GetFileAttributesA(name), INVALID_FILE_ATTRIBUTES);

    const std::string source = dir.file("source.bin");
    HANDLE made = CreateFileA(source.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(made, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(made, "overlay", 7, &written, nullptr);
    CloseHandle(made);
    ASSERT_NE(plat::getTempFileName(dir.path().c_str(), "DSP", 0, name), 0u);
    EXPECT_TRUE(plat::copyFile(source.c_str(), name, 0));
    WIN32_FILE_ATTRIBUTE_DATA data{};
    ASSERT_TRUE(GetFileAttributesExA(name, GetFileExInfoStandard, &data));
    EXPECT_EQ(data.nFileSizeLow, 7u);

    ASSERT_NE(plat::getTempFileName(dir.path().c_str(), "DSP", 0, name), 0u);
    plat::Handle probe =
        plat::createFile(name, plat::kGenericWrite, plat::kShareNone, nullptr, plat::kOpenExisting,
                         plat::kFileAttributeTemporary | plat::kFileFlagDeleteOnClose);
    ASSERT_NE(probe, plat::kInvalidHandle);
    plat::closeHandle(probe);
    EXPECT_EQ(GetFileAttributesA(name), INVALID_FILE_ATTRIBUTES);
}

} // namespace
