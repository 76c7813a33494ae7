// The win32 backend's operations, one group per file of this folder (the
// list in platform_ops.def declares them); table.cpp puts them into the
// PlatformOps table. Each is a thin wrapper over the Win32
// service of the same name, the system's own results and last errors passing
// through, but for three of their own: the search of a free temp name
// (tempname.cpp), the program's command line (process.cpp) and where the
// message box goes without an interactive desktop (messagebox.cpp).
#pragma once

#include "platform.h"

namespace plat::win32 {

// One function per operation of the list, of the same name and type.
#define KV_OP(result, name, parameters, arguments) result name parameters;
#include "platform_ops.def"

// security.cpp: the SECURITY_ATTRIBUTES of a creation, or null without security
void *securityAttributes(const TempFileSecurity *security);

// places.cpp: GetTempPath2A, found at run time (null where the system lacks
// it), and the temp path through it, else through GetTempPathA.
using TempPath2Function = unsigned long(__stdcall *)(unsigned long size, char *out);
TempPath2Function findTempPath2();
uint32_t tempPathThrough(TempPath2Function found, uint32_t size, char *out);

} // namespace plat::win32
