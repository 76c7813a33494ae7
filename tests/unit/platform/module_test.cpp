// Modules: entry points by ordinal and by name, resources, and the last
// errors of what is missing, on the test module testmod.
#include "platform.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

#ifdef _WIN32
const char *const kSuffix = ".dll";
#else
const char *const kSuffix = ".so";
#endif

std::string testModulePath() {
    return std::string(KV_TEST_MODULE_DIR) + "/testmod" + kSuffix;
}

using Entry = uint32_t (*)(void);

class ModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        module = plat::loadLibrary(testModulePath().c_str());
        ASSERT_NE(module, nullptr) << testModulePath();
    }
    void TearDown() override {
        if (module) {
            EXPECT_EQ(plat::freeLibrary(module), 1);
        }
    }
    plat::Module module = nullptr;
};

TEST_F(ModuleTest, EntryPointsByOrdinalAndByName) {
    const struct {
        uint16_t ordinal;
        uint32_t result;
    } cases[] = {{1, 101}, {2, 102}, {20, 120}};
    for (const auto &c : cases) {
        plat::Proc proc = plat::getProcAddress(module, c.ordinal);
        ASSERT_NE(proc, nullptr) << "ordinal " << c.ordinal;
        EXPECT_EQ(reinterpret_cast<Entry>(proc)(), c.result) << "ordinal " << c.ordinal;
    }
    auto named =
        reinterpret_cast<uint32_t (*)(uint32_t)>(plat::getProcAddress(module, "KvTestNamed"));
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(named(6), 42u);
}

TEST_F(ModuleTest, MissingEntryPointsFailWithProcNotFound) {
    for (uint16_t ordinal : {uint16_t{0}, uint16_t{3}, uint16_t{10}, uint16_t{200}}) {
        plat::setLastError(0);
        EXPECT_EQ(plat::getProcAddress(module, ordinal), nullptr) << "ordinal " << ordinal;
        EXPECT_EQ(plat::getLastError(), plat::kErrorProcNotFound) << "ordinal " << ordinal;
    }
    // Neither an unknown name nor a symbol of a library the module links
    // (the C runtime's malloc) is one of the module's entry points.
    for (const char *name : {"KvNoSuchEntry", "malloc", "KvTestnamed"}) {
        plat::setLastError(0);
        EXPECT_EQ(plat::getProcAddress(module, name), nullptr) << name;
        EXPECT_EQ(plat::getLastError(), plat::kErrorProcNotFound) << name;
    }
}

TEST_F(ModuleTest, ResourcesAreFoundSizedAndLoaded) {
    const struct {
        uint16_t type, name;
        std::string bytes;
    } cases[] = {
        {514, 1, std::string("\x56\x4B\x01\x00\x02\x01", 6)},
        {514, 2, std::string("\x56\x4B\x02\x00\x00\x00\xFF\xFF", 8)},
        {513, 1025, std::string("\1\0\2\0\3\0\4\0\5\0\6\0\7\0\x8\0\x9\0\xA\0", 20)},
    };
    for (const auto &c : cases) {
        plat::Handle resource = plat::findResource(module, c.name, c.type);
        ASSERT_NE(resource, nullptr) << c.type << "/" << c.name;
        ASSERT_EQ(plat::sizeofResource(module, resource), c.bytes.size());
        const void *data = plat::loadResource(module, resource);
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(std::string(static_cast<const char *>(data), c.bytes.size()), c.bytes);
    }
}

TEST_F(ModuleTest, MissingResourcesTellTypeFromName) {
    plat::setLastError(0);
    EXPECT_EQ(plat::findResource(module, 3, 514), nullptr);
    EXPECT_EQ(plat::getLastError(), plat::kErrorResourceNameNotFound);
    plat::setLastError(0);
    EXPECT_EQ(plat::findResource(module, 1, 515), nullptr);
    EXPECT_EQ(plat::getLastError(), plat::kErrorResourceTypeNotFound);
}

TEST(Module, MissingModuleFailsWithModNotFound) {
    const std::string missing = std::string(KV_TEST_MODULE_DIR) + "/no-such-module" + kSuffix;
    plat::setLastError(0);
    EXPECT_EQ(plat::loadLibrary(missing.c_str()), nullptr);
    EXPECT_EQ(plat::getLastError(), plat::kErrorModNotFound);
}

#ifndef _WIN32
// Only the table's own entries are resources: a handle from elsewhere is
// never read through.
TEST_F(ModuleTest, ForeignResourceHandleIsRefused) {
    int notAnEntry = 0;
    plat::setLastError(0);
    EXPECT_EQ(plat::sizeofResource(module, &notAnEntry), 0u);
    EXPECT_EQ(plat::loadResource(module, &notAnEntry), nullptr);
    EXPECT_EQ(plat::getLastError(), plat::kErrorInvalidHandle);
}

// A module without a resource table has no resources of any type.
TEST(Module, ModuleWithoutResourceTable) {
    // the test program's own C library: it exports no KvResources
    plat::Module libc = plat::loadLibrary("libc.so.6");
    ASSERT_NE(libc, nullptr);
    plat::setLastError(0);
    EXPECT_EQ(plat::findResource(libc, 1, 514), nullptr);
    EXPECT_EQ(plat::getLastError(), plat::kErrorResourceTypeNotFound);
    EXPECT_NE(plat::getProcAddress(libc, "malloc"), nullptr);
    plat::freeLibrary(libc);
}
#endif

} // namespace
