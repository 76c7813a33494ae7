/* What a spooler-like program under Wine sets up around a run of
   kvspool.dll (spooler_host_win32.c, bench/wine_bench.c): the DLL loaded by
   its path with its table filled by KvEnable, a driver directory of the
   run's own inside the printer-driver directory with the stand-in modules
   and the ini file, and the prefix's test printer opened with its port
   pointed at a host file of the run's own in the temp directory. */
#ifndef KV_WINE_SPOOLER_H
#define KV_WINE_SPOOLER_H

#include "spooler_job.h"

#include <windows.h>

#define KV_WINE_PRINTER "KV Test Printer"

typedef struct KvWineSpooler {
    const char *who; /* the program's name, in front of every message */
    HMODULE dll;
    KvHookProc table[KV_SLOT_COUNT];
    char driverDir[MAX_PATH];
    char iniPath[MAX_PATH];
    char port[MAX_PATH]; /* the port's host file, by its Windows path */
    char savedPort[MAX_PATH * 4];
    int hadPort;
    int pointed;
    HANDLE printer;
} KvWineSpooler;

/* Says what failed on stderr, with the last error; returns 1. */
int KvWineFail(const KvWineSpooler *spooler, const char *what);

/* Sets everything up; the port file is named after tag and the process.
   Returns 1; 0 after a failure said on stderr; 77 when not under Wine (no
   host file for the port). KvWineSpoolerClose undoes what was done in every
   case. */
int KvWineSpoolerOpen(KvWineSpooler *spooler, const char *who, const char *dllPath,
                      const char *moduleDir, const char *tag);
void KvWineSpoolerClose(KvWineSpooler *spooler);

/* Loads a kvspool.dll by its path and fills table through KvEnable; each
   slot must hold the operation the DLL exports under its name. Null after a
   failure said on stderr. */
HMODULE KvWineLoadHook(const KvWineSpooler *spooler, const char *dllPath,
                       KvHookProc table[KV_SLOT_COUNT]);

/* Starts a document of the RAW datatype on the test printer: the spooler's
   job id, or 0 after a failure said on stderr. */
DWORD KvWineStartDoc(KvWineSpooler *spooler, const char *document);

#endif
