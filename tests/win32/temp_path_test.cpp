// The temp path of the Windows build: GetTempPath2A where the system has it
// (found at run time), else GetTempPathA.
#include "platform.h"
#include "win32/backend.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <windows.h>

namespace {

constexpr char kSystemTemp[] = "C:\\Windows\\SystemTemp\\";

// What GetTempPath2A answers the SYSTEM account, with the size protocol.
unsigned long __stdcall FoundTempPath2(unsigned long size, char *out) {
    if (size < sizeof kSystemTemp)
        return sizeof kSystemTemp;
    std::memcpy(out, kSystemTemp, sizeof kSystemTemp);
    return sizeof kSystemTemp - 1;
}

bool UnderWine() {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

TEST(TempPath, AFoundGetTempPath2AGivesThePath) {
    char out[MAX_PATH] = {};
    EXPECT_EQ(plat::win32::tempPathThrough(FoundTempPath2, sizeof out, out),
              sizeof kSystemTemp - 1);
    EXPECT_STREQ(out, kSystemTemp);
    char small[4] = "abc";
    EXPECT_EQ(plat::win32::tempPathThrough(FoundTempPath2, sizeof small, small),
              sizeof kSystemTemp);
    EXPECT_STREQ(small, "abc");
}

TEST(TempPath, WithoutItGetTempPathAGivesThePath) {
    char through[MAX_PATH] = {};
    char plain[MAX_PATH] = {};
    const uint32_t length = plat::win32::tempPathThrough(nullptr, sizeof through, through);
    EXPECT_EQ(length, GetTempPathA(sizeof plain, plain));
    EXPECT_GT(length, 0u);
    EXPECT_STREQ(through, plain);
}

// The Wine of these machines has no GetTempPath2A: the layer's temp path is
// GetTempPathA's.
TEST(TempPath, UnderWineTheLookupFindsNothingAndTheFallbackAnswers) {
    if (!UnderWine())
        GTEST_SKIP() << "not under Wine: " << (plat::win32::findTempPath2() ? "found" : "absent");
    EXPECT_EQ(plat::win32::findTempPath2(), nullptr);
    char layer[MAX_PATH] = {};
    char plain[MAX_PATH] = {};
    EXPECT_EQ(plat::getTempPath(sizeof layer, layer), GetTempPathA(sizeof plain, plain));
    EXPECT_STREQ(layer, plain);
}

} // namespace
