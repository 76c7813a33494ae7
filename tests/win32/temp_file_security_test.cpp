// The job's temp-file security in the Windows build: full access for the user
// the job runs as, SYSTEM and the Administrators group, and for nobody else.
#include "platform.h"
#include "temp_dir.h"
#include "win32/backend.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>
#include <windows.h>

namespace {

using SidBytes = std::vector<BYTE>;

// A SID has a variable length, so GetLengthSid tells how many bytes to take. The copy owns its
// bytes: it outlives the token buffer or ACL it came from, and two SIDs compare with a plain ==.
SidBytes CopySid(PSID sid) {
    auto *bytes = static_cast<BYTE *>(sid);
    return SidBytes(bytes, bytes + GetLengthSid(sid));
}

// SECURITY_MAX_SID_SIZE has room for the longest SID. The call takes the size of the buffer in
// size and puts the length used there.
SidBytes WellKnown(WELL_KNOWN_SID_TYPE type) {
    BYTE sid[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof sid;
    EXPECT_TRUE(CreateWellKnownSid(type, nullptr, sid, &size));
    return CopySid(sid);
}

SidBytes ProcessUser() {
    HANDLE token = nullptr;
    EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    // TokenUser fills in a TOKEN_USER and puts the SID it points to behind it in the same buffer.
    // The SID is therefore copied before the buffer goes out of scope.
    alignas(DWORD) BYTE buffer[512];
    DWORD size = 0;
    EXPECT_TRUE(GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size));
    CloseHandle(token);
    return CopySid(reinterpret_cast<TOKEN_USER *>(buffer)->User.Sid);
}

// One ACL entry with its own copy of the SID, so a list of these stays usable after the ACL is
// gone.
struct Grant {
    SidBytes sid;
    ACCESS_MASK mask;
    BYTE type;
    BYTE flags;
};

// Lists the entries in ACL order, which the tests rely on. A null ACL gives an empty list.
std::vector<Grant> Grants(const ACL *acl) {
    std::vector<Grant> grants;
    for (DWORD i = 0; acl && i < acl->AceCount; ++i) {
        void *entry = nullptr;
        if (!GetAce(const_cast<ACL *>(acl), i, &entry))
            break;
        // Allow and deny entries share this layout, so the cast reads both. The type is kept for
        // callers to tell them apart.
        auto *ace = static_cast<ACCESS_ALLOWED_ACE *>(entry);
        // SidStart is the first DWORD of a SID stored in place, so its address is the address of
        // the whole SID.
        grants.push_back(
            {CopySid(&ace->SidStart), ace->Mask, ace->Header.AceType, ace->Header.AceFlags});
    }
    return grants;
}

// Frees the security also when a failed ASSERT leaves the test early.
struct SecurityDeleter {
    void operator()(plat::TempFileSecurity *s) const { plat::freeTempFileSecurity(s); }
};
using Security = std::unique_ptr<plat::TempFileSecurity, SecurityDeleter>;

TEST(TempFileSecurity, GrantsFullAccessToTheJobUserSystemAndAdministratorsAlone) {
    Security security(plat::buildTempFileSecurity());
    ASSERT_TRUE(security) << "error " << GetLastError();

    auto *attributes =
        static_cast<SECURITY_ATTRIBUTES *>(plat::win32::securityAttributes(security.get()));
    ASSERT_NE(attributes, nullptr);
    EXPECT_EQ(attributes->nLength, sizeof(SECURITY_ATTRIBUTES)); // 12 on i686, 24 on x64
    EXPECT_FALSE(attributes->bInheritHandle);

    auto *descriptor = static_cast<SECURITY_DESCRIPTOR *>(attributes->lpSecurityDescriptor);
    ASSERT_TRUE(IsValidSecurityDescriptor(descriptor));
    EXPECT_EQ(descriptor->Revision, SECURITY_DESCRIPTOR_REVISION);
    // Both flags start at the opposite of what is expected, so the checks below pass only if the
    // call wrote them.
    BOOL present = FALSE, defaulted = TRUE;
    ACL *acl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor, &present, &acl, &defaulted));
    EXPECT_TRUE(present);
    EXPECT_FALSE(defaulted);
    ASSERT_NE(acl, nullptr);
    EXPECT_EQ(acl->AclRevision, ACL_REVISION);

    // Compared index by index, so the order counts: the user first, then SYSTEM, then
    // Administrators.
    const SidBytes expected[] = {ProcessUser(), WellKnown(WinLocalSystemSid),
                                 WellKnown(WinBuiltinAdministratorsSid)};
    std::vector<Grant> grants = Grants(acl);
    ASSERT_EQ(grants.size(), std::size(expected));
    size_t size = sizeof(ACL);
    for (size_t i = 0; i < grants.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(grants[i].sid, expected[i]);
        EXPECT_EQ(grants[i].type, ACCESS_ALLOWED_ACE_TYPE);
        // No flags means the entry is neither inherited from the folder nor passed on.
        EXPECT_EQ(grants[i].flags, 0);
        EXPECT_EQ(grants[i].mask, static_cast<ACCESS_MASK>(FILE_ALL_ACCESS));
        // SidStart is counted both in the ACE struct and in the SID, so one DWORD comes off.
        // SYSTEM's 12-byte SID gives 12 - 4 + 12 = 20 bytes, and the 16-byte one of Administrators
        // gives 24.
        size += sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + expected[i].size();
    }
    // exactly the three entries, with no slack
    EXPECT_EQ(acl->AclSize, size);
}

// The user of the thread token wins over the process token: the spooler
// impersonates the user whose job it prints.
TEST(TempFileSecurity, TakesTheUserOfTheThreadTokenWhenImpersonating) {
    // Gives the thread a token of its own; without one OpenThreadToken would fail. The security
    // has to be built before RevertToSelf takes it away.
    ASSERT_TRUE(ImpersonateSelf(SecurityImpersonation));
    Security security(plat::buildTempFileSecurity());
    HANDLE token = nullptr;
    BOOL opened = OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token);
    alignas(DWORD) BYTE buffer[512];
    DWORD size = 0;
    BOOL read = opened && GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size);
    if (token)
        CloseHandle(token);
    // The results are checked only after this call, since an ASSERT returns at once and would
    // leave the thread impersonating for the tests that follow.
    RevertToSelf();
    ASSERT_TRUE(security);
    ASSERT_TRUE(read);
    auto *attributes =
        static_cast<SECURITY_ATTRIBUTES *>(plat::win32::securityAttributes(security.get()));
    BOOL present = FALSE, defaulted = FALSE;
    ACL *acl = nullptr;
    ASSERT_TRUE(
        GetSecurityDescriptorDacl(attributes->lpSecurityDescriptor, &present, &acl, &defaulted));
    std::vector<Grant> grants = Grants(acl);
    ASSERT_FALSE(grants.empty());
    EXPECT_EQ(grants[0].sid, CopySid(reinterpret_cast<TOKEN_USER *>(buffer)->User.Sid));
}

// What a file carries once the security is applied, read back from the file.
std::vector<Grant> FileGrants(const std::string &path) {
    DWORD needed = 0;
    // Asked with no buffer, the call fails but reports the size it needs.
    GetFileSecurityA(path.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &needed);
    // At least one byte, so data() has something to point to even if no size was reported.
    std::vector<BYTE> buffer(needed ? needed : 1);
    if (!GetFileSecurityA(path.c_str(), DACL_SECURITY_INFORMATION, buffer.data(), needed, &needed))
        return {};
    BOOL present = FALSE, defaulted = FALSE;
    ACL *acl = nullptr;
    GetSecurityDescriptorDacl(buffer.data(), &present, &acl, &defaulted);
    return Grants(acl);
}

// Any right at all counts, however small the mask; a deny entry for Everyone does not.
bool GrantsWorld(const std::vector<Grant> &grants) {
    SidBytes world = WellKnown(WinWorldSid);
    for (const Grant &g : grants)
        if (g.sid == world && g.type == ACCESS_ALLOWED_ACE_TYPE && g.mask != 0)
            return true;
    return false;
}

TEST(TempFileSecurity, FilesGiveEveryoneNoAccessWhetherAppliedByNameOrAtCreation) {
    kvtest::TempDir dir;
    Security security(plat::buildTempFileSecurity());
    ASSERT_TRUE(security);

    // a plain file, as the temp-name service leaves it, then secured by name
    std::string named = dir.file("named.tmp");
    plat::Handle file = plat::createFile(named.c_str(), plat::kGenericWrite, plat::kShareNone,
                                         nullptr, plat::kCreateNew, plat::kFileAttributeNormal);
    ASSERT_NE(file, plat::kInvalidHandle);
    plat::closeHandle(file);
    // The starting point has to be open, or the check after applying the security would show no
    // change.
    ASSERT_TRUE(GrantsWorld(FileGrants(named))) << "the plain file should be open to everyone";
    EXPECT_EQ(plat::applyTempFileSecurity(security.get(), named.c_str()), 1);
    EXPECT_FALSE(GrantsWorld(FileGrants(named)));

    // a file created with the security
    std::string created = dir.file("created.tmp");
    file = plat::createFile(created.c_str(), plat::kGenericWrite, plat::kShareNone, security.get(),
                            plat::kCreateNew, plat::kFileAttributeTemporary);
    ASSERT_NE(file, plat::kInvalidHandle);
    plat::closeHandle(file);
    EXPECT_FALSE(GrantsWorld(FileGrants(created)));

    // a new temp name, secured by name and opened as a spool file is
    char fresh[plat::kMaxPath] = {};
    ASSERT_NE(plat::getTempFileName(dir.path().c_str(), "DSP", 0, fresh), 0u);
    EXPECT_EQ(plat::applyTempFileSecurity(security.get(), fresh), 1);
    // The name exists by now, so kOpenAlways opens that file. Windows uses the security passed to
    // an open only for a file it creates, so the entries read below come from the apply by name.
    file = plat::createFile(fresh, plat::kGenericWrite, plat::kShareNone, security.get(),
                            plat::kOpenAlways, plat::kFileAttributeTemporary);
    ASSERT_NE(file, plat::kInvalidHandle);
    plat::closeHandle(file);
    EXPECT_FALSE(GrantsWorld(FileGrants(fresh)));

    // the job's own user can still open them again
    for (const std::string &path : {named, created, std::string(fresh)}) {
        // No security is passed here, so the open succeeds only if the file's own entries let this
        // user read and write.
        file = plat::createFile(path.c_str(), plat::kGenericRead | plat::kGenericWrite,
                                plat::kShareNone, nullptr, plat::kOpenExisting,
                                plat::kFileAttributeTemporary);
        EXPECT_NE(file, plat::kInvalidHandle) << path;
        if (file != plat::kInvalidHandle)
            plat::closeHandle(file);
    }
}

TEST(TempFileSecurity, ApplyWithoutSecurityFailsAndFreeingNothingIsHarmless) {
    kvtest::TempDir dir;
    // The file x.tmp is never created; the null security is reported as an invalid parameter.
    EXPECT_EQ(plat::applyTempFileSecurity(nullptr, dir.file("x.tmp").c_str()), 0);
    EXPECT_EQ(plat::getLastError(), plat::kErrorInvalidParameter);
    plat::freeTempFileSecurity(nullptr);
    EXPECT_EQ(plat::win32::securityAttributes(nullptr), nullptr);
}

} // namespace
