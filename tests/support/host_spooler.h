// The host contract of the POSIX build, given to the Windows build of the
// tests: spooler calls (GetPrinterW, GetJobW, WritePrinter) on the handle of
// a live HostPrinter are answered from its KvHostPrinter record by the Win32
// size protocol, as the posix backend answers them; every other handle goes
// to the real spooler. So a test job runs on the same printer and job records
// on both targets. On POSIX these do nothing: the backend reads the record.
//
// The routing table goes in before main in every test program that uses a
// HostPrinter and stays for the life of the program; tables installed later
// (overrides, the fault seam) forward to it and restore it.
#pragma once

#include "kvspool/host.h"

namespace kvtest {

void RegisterHost(const KvHostPrinter *host);
void UnregisterHost(const KvHostPrinter *host);

} // namespace kvtest
