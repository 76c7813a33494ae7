// The job's temp-file security: a DACL that lets only the user the job runs
// as, SYSTEM and the Administrators group at the files. The job runs inside
// the spooler, which impersonates the submitting user, so the user comes from
// the thread token when there is one and from the process token otherwise.
// Nobody else (other users of the machine in particular) gets any access.
#include "backend.h"

#include <windows.h>

struct plat::TempFileSecurity {
    ACL *acl;
    SECURITY_DESCRIPTOR descriptor;
    SECURITY_ATTRIBUTES attributes;
};

namespace plat::win32 {

namespace {

// The TOKEN_USER of the calling thread's token, else of the process token;
// null (last error set) when neither can be read. Release with GlobalFree.
TOKEN_USER *tokenUser() {
    HANDLE token = nullptr;
    if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token)) {
        if (GetLastError() != ERROR_NO_TOKEN)
            return nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
            return nullptr;
    }
    TOKEN_USER *user = nullptr;
    DWORD needed = 0;
    if (!GetTokenInformation(token, TokenUser, nullptr, 0, &needed) &&
        GetLastError() == ERROR_INSUFFICIENT_BUFFER && needed > 0) {
        user = static_cast<TOKEN_USER *>(GlobalAlloc(GPTR, needed));
        if (user && !GetTokenInformation(token, TokenUser, user, needed, &needed)) {
            DWORD error = GetLastError();
            GlobalFree(user);
            user = nullptr;
            SetLastError(error);
        }
    }
    DWORD error = GetLastError();
    CloseHandle(token);
    SetLastError(error);
    return user;
}

struct SidBuffer {
    alignas(DWORD) BYTE bytes[SECURITY_MAX_SID_SIZE];
};

bool wellKnownSid(WELL_KNOWN_SID_TYPE type, SidBuffer &out) {
    DWORD size = sizeof(out.bytes);
    return CreateWellKnownSid(type, nullptr, out.bytes, &size) != 0;
}

} // namespace

TempFileSecurity *buildTempFileSecurity() {
    SidBuffer system;
    SidBuffer administrators;
    if (!wellKnownSid(WinLocalSystemSid, system) ||
        !wellKnownSid(WinBuiltinAdministratorsSid, administrators))
        return nullptr;
    TOKEN_USER *user = tokenUser();
    if (!user)
        return nullptr;

    PSID sids[] = {user->User.Sid, system.bytes, administrators.bytes};
    TempFileSecurity *security = nullptr;
    ACL *acl = nullptr;
    bool ok = true;
    DWORD aclSize = sizeof(ACL);
    for (PSID sid : sids) {
        if (!IsValidSid(sid)) {
            SetLastError(ERROR_INVALID_SID);
            ok = false;
            break;
        }
        aclSize += sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + GetLengthSid(sid);
    }
    if (ok) {
        security = static_cast<TempFileSecurity *>(GlobalAlloc(GPTR, sizeof(TempFileSecurity)));
        acl = static_cast<ACL *>(GlobalAlloc(GPTR, aclSize));
        ok = security && acl && InitializeAcl(acl, aclSize, ACL_REVISION);
    }
    for (PSID sid : sids) {
        if (!ok)
            break;
        ok = AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, sid) != 0;
    }
    if (ok)
        ok = InitializeSecurityDescriptor(&security->descriptor, SECURITY_DESCRIPTOR_REVISION) &&
             SetSecurityDescriptorDacl(&security->descriptor, TRUE, acl, FALSE);
    DWORD error = GetLastError();
    GlobalFree(user);
    if (!ok) {
        if (acl)
            GlobalFree(acl);
        if (security)
            GlobalFree(security);
        SetLastError(error ? error : ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    security->acl = acl;
    security->attributes.nLength = sizeof(SECURITY_ATTRIBUTES);
    security->attributes.lpSecurityDescriptor = &security->descriptor;
    security->attributes.bInheritHandle = FALSE;
    return security;
}

void freeTempFileSecurity(TempFileSecurity *security) {
    if (!security)
        return;
    GlobalFree(security->acl);
    GlobalFree(security);
}

int applyTempFileSecurity(const TempFileSecurity *security, const char *path) {
    if (!security) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // SetFileSecurityA takes a non-const descriptor but only reads it
    auto *descriptor = const_cast<SECURITY_DESCRIPTOR *>(&security->descriptor);
    return SetFileSecurityA(path, DACL_SECURITY_INFORMATION, descriptor) ? 1 : 0;
}

void *securityAttributes(const TempFileSecurity *security) {
    if (!security)
        return nullptr;
    return const_cast<SECURITY_ATTRIBUTES *>(&security->attributes);
}

#ifndef _WIN64
static_assert(sizeof(SECURITY_ATTRIBUTES) == 12);
#endif

} // namespace plat::win32
