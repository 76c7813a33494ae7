/* A spooler of our own for the Windows build: uses kvspool.dll the way the
   print spooler uses a spool hook. It loads the DLL by its path, takes the
   eight operations by name, has KvEnable fill the table, opens the prefix's
   test printer, starts a document there for the job id, runs the job through
   the table (spooler_job.c) and compares what the printer's port received
   with the native run's output.

     kvspooler_host DLL MODULE_DIR EXPECTED

   MODULE_DIR holds the built stand-in modules; they are copied into a
   driver directory of the run's own inside the printer-driver directory.
   Exit status 0: the output is the native run's; 77: not under Wine (no
   port file to read); anything else: a failure, said on stderr. */
#include "spooler_job.h"

#include <stdio.h>
#include <string.h>
#include <windows.h>
#include <winspool.h>

typedef int(KV_HOOK_CALL *KvEnableOp)(KvHookProc *table);

static const char *const kModules[] = {"libkvjobcon.dll", "libkvres.dll"};
static const char kIni[] = "[User Mode Printer Driver Information]\r\n"
                           "JobConModule=libkvjobcon.dll\r\n"
                           "SplResourceModule=libkvres.dll\r\n";
#define KV_PRINTER "KV Test Printer"
/* Wine's spooler writes the port's bytes into the host file this value names. */
static const char kSpoolerKey[] = "Software\\Wine\\Printing\\Spooler";
static const char kPort[] = "LPT1:";

static int Fail(const char *what) {
    fprintf(stderr, "spooler host: %s (error %lu)\n", what, (unsigned long)GetLastError());
    return 1;
}

/* The host path of a Windows path, through Wine's own converter. */
static int HostPath(const char *path, char *host, size_t size) {
    typedef char *(CDECL * Convert)(const WCHAR *);
    Convert convert = (Convert)(KvHookProc)GetProcAddress(GetModuleHandleA("kernel32.dll"),
                                                          "wine_get_unix_file_name");
    WCHAR wide[MAX_PATH];
    if (!convert || !MultiByteToWideChar(CP_ACP, 0, path, -1, wide, MAX_PATH))
        return 0;
    char *answer = convert(wide);
    if (!answer)
        return 0;
    int fits = strlen(answer) < size;
    if (fits)
        strcpy(host, answer);
    HeapFree(GetProcessHeap(), 0, answer);
    return fits;
}

static void PointPortAt(const char *value) {
    HKEY key = NULL;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, kSpoolerKey, 0, NULL, 0, KEY_SET_VALUE, NULL, &key,
                        NULL) != ERROR_SUCCESS)
        return;
    RegSetValueExA(key, kPort, 0, REG_SZ, (const BYTE *)value, (DWORD)strlen(value) + 1);
    RegCloseKey(key);
}

/* The run's driver directory: the ini file and the stand-ins beside it. */
static int MakeDriverDir(const char *moduleDir, char *dir, size_t size, char *ini, size_t iniSize) {
    WCHAR root[MAX_PATH];
    DWORD needed = 0;
    char rootA[MAX_PATH], name[32];
    if (!GetPrinterDriverDirectoryW(NULL, NULL, 1, (BYTE *)root, sizeof root, &needed) ||
        !WideCharToMultiByte(CP_ACP, 0, root, -1, rootA, sizeof rootA, NULL, NULL))
        return Fail("no printer-driver directory"), 0;
    snprintf(name, sizeof name, "kvspool-host-%lu", (unsigned long)GetCurrentProcessId());
    if (!KvJoinPath(dir, size, rootA, '\\', name) || !CreateDirectoryA(dir, NULL))
        return Fail("cannot make the driver directory"), 0;
    for (size_t i = 0; i < sizeof kModules / sizeof kModules[0]; ++i) {
        char from[MAX_PATH], to[MAX_PATH];
        if (!KvJoinPath(from, sizeof from, moduleDir, '\\', kModules[i]) ||
            !KvJoinPath(to, sizeof to, dir, '\\', kModules[i]) || !CopyFileA(from, to, FALSE))
            return Fail(kModules[i]), 0;
    }
    if (!KvJoinPath(ini, iniSize, dir, '\\', "driver.ini"))
        return Fail("the driver directory's path is too long"), 0;
    FILE *file = fopen(ini, "wb");
    if (!file || fwrite(kIni, 1, sizeof kIni - 1, file) != sizeof kIni - 1) {
        if (file)
            fclose(file);
        return Fail("cannot write the driver ini file"), 0;
    }
    return fclose(file) == 0;
}

static void RemoveDriverDir(const char *dir) {
    char path[MAX_PATH];
    for (size_t i = 0; i < sizeof kModules / sizeof kModules[0]; ++i)
        if (KvJoinPath(path, sizeof path, dir, '\\', kModules[i]))
            DeleteFileA(path);
    if (KvJoinPath(path, sizeof path, dir, '\\', "driver.ini"))
        DeleteFileA(path);
    RemoveDirectoryA(dir);
}

/* Loads the DLL and fills the table through KvEnable; each slot must hold
   the operation that the DLL exports under its name. */
static HMODULE LoadHook(const char *dllPath, KvHookProc table[KV_SLOT_COUNT]) {
    WCHAR wide[MAX_PATH];
    if (!MultiByteToWideChar(CP_ACP, 0, dllPath, -1, wide, MAX_PATH))
        return Fail("the DLL path is too long"), NULL;
    HMODULE dll = LoadLibraryW(wide);
    if (!dll)
        return Fail("LoadLibraryW of the DLL failed"), NULL;
    KvEnableOp enable = (KvEnableOp)(KvHookProc)GetProcAddress(dll, "KvEnable");
    if (!enable || enable(table) != 1) {
        Fail("KvEnable is missing or refused the table");
        FreeLibrary(dll);
        return NULL;
    }
    for (int slot = 0; slot < KV_SLOT_COUNT; ++slot) {
        KvHookProc named = (KvHookProc)GetProcAddress(dll, kSpoolHookNames[slot]);
        if (!named || named != table[slot]) {
            fprintf(stderr, "spooler host: %s is %s\n", kSpoolHookNames[slot],
                    named ? "not what KvEnable put into its slot" : "not exported");
            FreeLibrary(dll);
            return NULL;
        }
    }
    return dll;
}

int main(int argc, char **argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: kvspooler_host DLL MODULE_DIR EXPECTED\n");
        return 2;
    }
    char port[MAX_PATH], hostPort[MAX_PATH * 4];
    DWORD tempLength = GetTempPathA(MAX_PATH, port);
    if (tempLength == 0 || tempLength > MAX_PATH - 32)
        return Fail("no temp path");
    snprintf(port + tempLength, sizeof port - tempLength, "kvspool-host-%lu.prn",
             (unsigned long)GetCurrentProcessId()); /* fits: 32 characters were left */
    if (!HostPath(port, hostPort, sizeof hostPort)) {
        printf("spooler host: not under Wine, no port file to read\n");
        return 77;
    }

    KvHookProc table[KV_SLOT_COUNT] = {0};
    HMODULE dll = LoadHook(argv[1], table);
    if (!dll)
        return 1;
    char driverDir[MAX_PATH] = "", iniPath[MAX_PATH];
    if (!MakeDriverDir(argv[2], driverDir, sizeof driverDir, iniPath, sizeof iniPath)) {
        RemoveDriverDir(driverDir);
        FreeLibrary(dll);
        return 1;
    }

    char savedPort[MAX_PATH * 4];
    DWORD savedSize = sizeof savedPort;
    const int hadPort = RegGetValueA(HKEY_CURRENT_USER, kSpoolerKey, kPort, RRF_RT_REG_SZ, NULL,
                                     savedPort, &savedSize) == ERROR_SUCCESS;
    PointPortAt(hostPort);

    int status = 1;
    HANDLE printer = NULL;
    WCHAR name[] = L"" KV_PRINTER, document[] = L"kvspool spooler host", datatype[] = L"RAW";
    DOC_INFO_1W info = {document, NULL, datatype};
    DWORD jobId = 0;
    char why[256] = "";
    if (!OpenPrinterW(name, &printer, NULL)) {
        Fail("OpenPrinterW of the test printer failed");
    } else if ((jobId = StartDocPrinterW(printer, 1, (BYTE *)&info)) == 0) {
        Fail("StartDocPrinterW failed");
    } else {
        const int ran = KvRunSpoolerJob(table, printer, jobId, iniPath, why, sizeof why);
        EndDocPrinter(printer);
        if (!ran) {
            fprintf(stderr, "spooler host: %s\n", why);
        } else {
            KvBytes output = KvReadFile(port);
            printf("spooler host: %d-bit, job %lu on " KV_PRINTER ", driver %s\n",
                   (int)(8 * sizeof(void *)), (unsigned long)jobId, iniPath);
            status = output.failed ? Fail("cannot read the port file")
                                   : KvCheckOutput(&output, argv[3], 0);
            KvBytesFree(&output);
        }
    }
    if (printer)
        ClosePrinter(printer);
    if (hadPort)
        PointPortAt(savedPort);
    else
        RegDeleteKeyValueA(HKEY_CURRENT_USER, kSpoolerKey, kPort);
    DeleteFileA(port);
    RemoveDriverDir(driverDir);
    FreeLibrary(dll);
    return status;
}
