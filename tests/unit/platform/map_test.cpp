// Mappings of whole files and views of them: sizes, sharing bytes with the
// file in both directions, access rules and the view registry.
#include "file_util.h"
#include "platform.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace kvtest;

namespace {

class Mapping : public ::testing::Test {
protected:
    // path holding bytes, opened with the given access (read and write by default)
    plat::Handle open(const std::string &bytes, uint32_t access = kReadWrite) {
        WriteFile(path, bytes);
        return openFile(path, access, plat::kShareNone, plat::kOpenExisting);
    }
    // path holding bytes, opened (read and write) into file, with a read-only
    // mapping of it and a view of that; the test releases the two
    void mapForReading(const std::string &bytes) {
        file.reset(); // the file is written anew, which its handle would refuse
        file.reset(open(bytes));
        ASSERT_TRUE(file.valid());
        mapping = plat::createFileMapping(file.get(), plat::kPageReadonly);
        ASSERT_NE(mapping, nullptr);
        view = static_cast<const char *>(plat::mapViewOfFile(mapping, plat::kFileMapRead));
        ASSERT_NE(view, nullptr);
    }
    TempDir dir;
    std::string path = dir.file("f.bin");
    FileHandle file;
    plat::Handle mapping = nullptr;
    const char *view = nullptr;
};

TEST_F(Mapping, EmptyFileCannotBeMapped) {
    file.reset(open(""));
    ASSERT_TRUE(file.valid());
    EXPECT_EQ(plat::createFileMapping(file.get(), plat::kPageReadonly), nullptr);
    EXPECT_EQ(plat::getLastError(), plat::kErrorFileInvalid);
}

TEST_F(Mapping, ViewShowsTheWholeFile) {
    for (size_t size : {1u, 16u, 17u, 4096u, 65537u}) {
        SCOPED_TRACE(size);
        std::string bytes = patternBytes(size);
        ASSERT_NO_FATAL_FAILURE(mapForReading(bytes));
        EXPECT_EQ(std::string(view, size), bytes);
        EXPECT_EQ(plat::unmapViewOfFile(view), 1);
        EXPECT_EQ(plat::closeHandle(mapping), 1);
    }
}

TEST_F(Mapping, FreshMappingSeesAppendedBytes) {
    ASSERT_NO_FATAL_FAILURE(mapForReading("0123456789abcdef"));

    ASSERT_EQ(plat::setFilePointer(file.get(), 0, plat::kFileEnd), 16u);
    uint32_t done = 0;
    ASSERT_EQ(plat::writeFile(file.get(), "ghij", 4, &done), 1);
    // bytes written in place show in the existing view
    ASSERT_EQ(plat::setFilePointer(file.get(), 0, plat::kFileBegin), 0u);
    ASSERT_EQ(plat::writeFile(file.get(), "Z", 1, &done), 1);
    EXPECT_EQ(view[0], 'Z');

    plat::Handle fresh = plat::createFileMapping(file.get(), plat::kPageReadonly);
    ASSERT_NE(fresh, nullptr);
    auto *freshView = static_cast<const char *>(plat::mapViewOfFile(fresh, plat::kFileMapRead));
    ASSERT_NE(freshView, nullptr);
    EXPECT_EQ(std::string(freshView, 20), "Z123456789abcdefghij");

    EXPECT_EQ(plat::unmapViewOfFile(freshView), 1);
    EXPECT_EQ(plat::unmapViewOfFile(view), 1);
    plat::closeHandle(fresh);
    plat::closeHandle(mapping);
}

TEST_F(Mapping, ReadWriteViewPatchesTheFile) {
    file.reset(open("0123456789"));
    ASSERT_TRUE(file.valid());
    mapping = plat::createFileMapping(file.get(), plat::kPageReadwrite);
    ASSERT_NE(mapping, nullptr);
    auto *writable = static_cast<char *>(plat::mapViewOfFile(mapping, plat::kFileMapWrite));
    ASSERT_NE(writable, nullptr);
    std::memcpy(writable + 3, "XYZ", 3);

    // the handle reads the patch at once, before the view is gone
    char buffer[10];
    uint32_t done = 0;
    ASSERT_EQ(plat::readFile(file.get(), buffer, sizeof buffer, &done), 1);
    EXPECT_EQ(std::string(buffer, done), "012XYZ6789");

    EXPECT_EQ(plat::unmapViewOfFile(writable), 1);
    plat::closeHandle(mapping);
    file.reset();
    EXPECT_EQ(ReadFile(path), "012XYZ6789");
}

TEST_F(Mapping, ViewOutlivesItsMappingAndFileHandles) {
    ASSERT_NO_FATAL_FAILURE(mapForReading("persistent"));
    plat::closeHandle(mapping);
    file.reset();
    EXPECT_EQ(std::string(view, 10), "persistent");
    EXPECT_EQ(plat::unmapViewOfFile(view), 1);
}

// The sharing goes with the last handle of the file: a mapping and a view
// that still exist keep the file, not its share mode.
TEST_F(Mapping, SharingEndsWithTheLastHandleWhileAViewExists) {
    ASSERT_NO_FATAL_FAILURE(mapForReading("shared"));
    {
        FileHandle refused(openFile(path, kReadWrite, plat::kShareNone, plat::kOpenExisting));
        EXPECT_FALSE(refused.valid()); // the handle does not share
    }
    file.reset();
    FileHandle again(openFile(path, kReadWrite, plat::kShareNone, plat::kOpenExisting));
    EXPECT_TRUE(again.valid());
    EXPECT_EQ(std::string(view, 6), "shared");
    again.reset();
    EXPECT_EQ(plat::unmapViewOfFile(view), 1);
    plat::closeHandle(mapping);
}

TEST_F(Mapping, AccessRules) {
    // a read-write mapping needs a handle that may write
    FileHandle reader(open(patternBytes(70000), plat::kGenericRead));
    ASSERT_TRUE(reader.valid());
    EXPECT_EQ(plat::createFileMapping(reader.get(), plat::kPageReadwrite), nullptr);
    EXPECT_EQ(plat::getLastError(), plat::kErrorAccessDenied);

    // a writable view needs a read-write mapping
    mapping = plat::createFileMapping(reader.get(), plat::kPageReadonly);
    ASSERT_NE(mapping, nullptr);
    EXPECT_EQ(plat::mapViewOfFile(mapping, plat::kFileMapWrite), nullptr);
    EXPECT_EQ(plat::getLastError(), plat::kErrorAccessDenied);

    // views start on 64 KiB boundaries
    EXPECT_EQ(plat::ops().mapViewOfFile(mapping, plat::kFileMapRead, 0, 4096, 0), nullptr);
    EXPECT_EQ(plat::getLastError(), plat::kErrorMappedAlignment);
    plat::closeHandle(mapping);

    EXPECT_EQ(plat::createFileMapping(nullptr, plat::kPageReadonly), nullptr);
    // no file: a mapping of the paging file, which needs a size
    EXPECT_EQ(plat::createFileMapping(plat::kInvalidHandle, plat::kPageReadonly), nullptr);
    EXPECT_EQ(plat::getLastError(), plat::kErrorInvalidParameter);
}

TEST_F(Mapping, OnlyViewsCanBeUnmapped) {
    ASSERT_NO_FATAL_FAILURE(mapForReading(patternBytes(8192)));
    plat::closeHandle(mapping);

    int local = 0;
    EXPECT_EQ(plat::unmapViewOfFile(&local), 0);
    EXPECT_EQ(plat::getLastError(), plat::kErrorInvalidAddress);
    EXPECT_EQ(plat::unmapViewOfFile(nullptr), 0);
    EXPECT_EQ(plat::getLastError(), plat::kErrorInvalidAddress);

    EXPECT_EQ(plat::unmapViewOfFile(view), 1);
    EXPECT_EQ(plat::unmapViewOfFile(view), 0);
    EXPECT_EQ(plat::getLastError(), plat::kErrorInvalidAddress);
}

} // namespace
