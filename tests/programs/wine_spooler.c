/*
 * Sets up and takes down what one run under Wine needs, keeping all of its state in a
 * KvWineSpooler. KvWineSpoolerOpen names the port file, loads the DLL, makes the driver directory,
 * redirects the port and opens the printer, and stops at the first step that fails. Each step
 * leaves a mark in the struct (a handle, a path or a flag), and KvWineSpoolerClose undoes just the
 * steps whose marks are set, so it works after a partial open too. The port setting belongs to the
 * user's registry, not to the run, so it is saved before it is changed.
 */
#include "wine_spooler.h"

#include <stdio.h>
#include <string.h>
#include <winspool.h>

typedef int(KV_HOOK_CALL *KvEnableOp)(KvHookProc *table);

/* Both the copying and the removal walk this list; the names must also match those in kIni. */
static const char *const kModules[] = {"libkvjobcon.dll", "libkvres.dll"};
static const char kIni[] = "[User Mode Printer Driver Information]\r\n"
                           "JobConModule=libkvjobcon.dll\r\n"
                           "SplResourceModule=libkvres.dll\r\n";
/* Wine's spooler writes the port's bytes into the host file this value names. */
static const char kSpoolerKey[] = "Software\\Wine\\Printing\\Spooler";
static const char kPort[] = "LPT1:";

int KvWineFail(const KvWineSpooler *spooler, const char *what) {
    fprintf(stderr, "%s: %s (error %lu)\n", spooler->who, what, (unsigned long)GetLastError());
    return 1;
}

/* The host path of a Windows path, through Wine's own converter. */
static int HostPath(const char *path, char *host, size_t size) {
    /* Looked up at run time because native Windows does not export it; the null there is how
       KvWineSpoolerOpen learns that it is not under Wine. */
    typedef char *(CDECL * Convert)(const WCHAR *);
    Convert convert = (Convert)(KvHookProc)GetProcAddress(GetModuleHandleA("kernel32.dll"),
                                                          "wine_get_unix_file_name");
    WCHAR wide[MAX_PATH];
    if (!convert || !MultiByteToWideChar(CP_ACP, 0, path, -1, wide, MAX_PATH))
        return 0;
    char *answer = convert(wide);
    if (!answer)
        return 0;
    /* Strictly less leaves room for the terminator: a size of 10 takes at most 9 characters. */
    int fits = strlen(answer) < size;
    if (fits)
        strcpy(host, answer);
    /* The converter allocates its answer on the process heap and leaves it to the caller, so it is
       freed whether or not it fitted. */
    HeapFree(GetProcessHeap(), 0, answer);
    return fits;
}

static void PointPortAt(const char *value) {
    HKEY key = NULL;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, kSpoolerKey, 0, NULL, 0, KEY_SET_VALUE, NULL, &key,
                        NULL) != ERROR_SUCCESS)
        return;
    /* The length of REG_SZ data counts the terminator, hence the 1 added. */
    RegSetValueExA(key, kPort, 0, REG_SZ, (const BYTE *)value, (DWORD)strlen(value) + 1);
    RegCloseKey(key);
}

/* The run's driver directory: the ini file and the stand-ins beside it. */
static int MakeDriverDir(KvWineSpooler *spooler, const char *moduleDir, const char *tag) {
    WCHAR root[MAX_PATH];
    DWORD needed = 0;
    char rootA[MAX_PATH], name[64];
    if (!GetPrinterDriverDirectoryW(NULL, NULL, 1, (BYTE *)root, sizeof root, &needed) ||
        !WideCharToMultiByte(CP_ACP, 0, root, -1, rootA, sizeof rootA, NULL, NULL))
        return KvWineFail(spooler, "no printer-driver directory"), 0;
    snprintf(name, sizeof name, "kvspool-%s-%lu", tag, (unsigned long)GetCurrentProcessId());
    if (!KvJoinPath(spooler->driverDir, sizeof spooler->driverDir, rootA, '\\', name) ||
        !CreateDirectoryA(spooler->driverDir, NULL)) {
        /* Emptied so that RemoveDriverDir leaves the path alone; the directory may have existed
           before this run. */
        spooler->driverDir[0] = '\0';
        return KvWineFail(spooler, "cannot make the driver directory"), 0;
    }
    for (size_t i = 0; i < sizeof kModules / sizeof kModules[0]; ++i) {
        char from[MAX_PATH], to[MAX_PATH];
        if (!KvJoinPath(from, sizeof from, moduleDir, '\\', kModules[i]) ||
            !KvJoinPath(to, sizeof to, spooler->driverDir, '\\', kModules[i]) ||
            !CopyFileA(from, to, FALSE))
            return KvWineFail(spooler, kModules[i]), 0;
    }
    if (!KvJoinPath(spooler->iniPath, sizeof spooler->iniPath, spooler->driverDir, '\\',
                    "driver.ini"))
        return KvWineFail(spooler, "the driver directory's path is too long"), 0;
    /* Binary mode keeps the \r\n of kIni as written, and the size less 1 leaves out its
       terminating zero. */
    FILE *file = fopen(spooler->iniPath, "wb");
    if (!file || fwrite(kIni, 1, sizeof kIni - 1, file) != sizeof kIni - 1) {
        if (file)
            fclose(file);
        return KvWineFail(spooler, "cannot write the driver ini file"), 0;
    }
    return fclose(file) == 0;
}

static void RemoveDriverDir(const char *dir) {
    char path[MAX_PATH];
    if (!dir[0])
        return;
    for (size_t i = 0; i < sizeof kModules / sizeof kModules[0]; ++i)
        if (KvJoinPath(path, sizeof path, dir, '\\', kModules[i]))
            DeleteFileA(path);
    if (KvJoinPath(path, sizeof path, dir, '\\', "driver.ini"))
        DeleteFileA(path);
    /* Removes only an empty directory, so the files have to go first. */
    RemoveDirectoryA(dir);
}

/* The caller owns the returned handle. The table's addresses point into the DLL, so they are good
   only while it stays loaded and must not be called after a null return. */
HMODULE KvWineLoadHook(const KvWineSpooler *spooler, const char *dllPath,
                       KvHookProc table[KV_SLOT_COUNT]) {
    WCHAR wide[MAX_PATH];
    if (!MultiByteToWideChar(CP_ACP, 0, dllPath, -1, wide, MAX_PATH))
        return KvWineFail(spooler, "the DLL path is too long"), NULL;
    HMODULE dll = LoadLibraryW(wide);
    if (!dll)
        return KvWineFail(spooler, "LoadLibraryW of the DLL failed"), NULL;
    KvEnableOp enable = (KvEnableOp)(KvHookProc)GetProcAddress(dll, "KvEnable");
    if (!enable || enable(table) != 1) {
        KvWineFail(spooler, "KvEnable is missing or refused the table");
        FreeLibrary(dll);
        return NULL;
    }
    for (int slot = 0; slot < KV_SLOT_COUNT; ++slot) {
        KvHookProc named = (KvHookProc)GetProcAddress(dll, kSpoolHookNames[slot]);
        if (!named || named != table[slot]) {
            fprintf(stderr, "%s: %s is %s\n", spooler->who, kSpoolHookNames[slot],
                    named ? "not what KvEnable put into its slot" : "not exported");
            FreeLibrary(dll);
            return NULL;
        }
    }
    return dll;
}

int KvWineSpoolerOpen(KvWineSpooler *spooler, const char *who, const char *dllPath,
                      const char *moduleDir, const char *tag) {
    /* Comes before any return, so that KvWineSpoolerClose finds no stray marks. */
    memset(spooler, 0, sizeof *spooler);
    spooler->who = who;
    char hostPort[MAX_PATH * 4];
    DWORD tempLength = GetTempPathA(MAX_PATH, spooler->port);
    /* On success this is the length without the terminator; a longer path gives the size needed
       instead. */
    if (tempLength == 0 || tempLength > MAX_PATH - 64)
        return KvWineFail(spooler, "no temp path"), 0;
    /* At most 8 + 16 + 1 + 10 + 4 = 39 characters and the terminator. */
    snprintf(spooler->port + tempLength, sizeof spooler->port - tempLength, "kvspool-%.16s-%lu.prn",
             tag, (unsigned long)GetCurrentProcessId()); /* fits: 64 characters were left */
    if (!HostPath(spooler->port, hostPort, sizeof hostPort)) {
        printf("%s: not under Wine, no port file to read\n", who);
        spooler->port[0] = '\0';
        return 77;
    }
    spooler->dll = KvWineLoadHook(spooler, dllPath, spooler->table);
    if (!spooler->dll || !MakeDriverDir(spooler, moduleDir, tag))
        return 0;

    /* Must be read before PointPortAt overwrites the value. */
    DWORD savedSize = sizeof spooler->savedPort;
    spooler->hadPort = RegGetValueA(HKEY_CURRENT_USER, kSpoolerKey, kPort, RRF_RT_REG_SZ, NULL,
                                    spooler->savedPort, &savedSize) == ERROR_SUCCESS;
    PointPortAt(hostPort);
    spooler->pointed = 1;

    /* An array, since OpenPrinterW takes a pointer to non-const characters; the empty wide literal
       makes the joined name wide. */
    WCHAR name[] = L"" KV_WINE_PRINTER;
    if (!OpenPrinterW(name, &spooler->printer, NULL)) {
        spooler->printer = NULL;
        return KvWineFail(spooler, "OpenPrinterW of the test printer failed"), 0;
    }
    return 1;
}

void KvWineSpoolerClose(KvWineSpooler *spooler) {
    /* The printer is closed before its port is put back and the port file deleted. */
    if (spooler->printer)
        ClosePrinter(spooler->printer);
    if (spooler->pointed) {
        /* A value that was there gets its old text back; otherwise the one added is deleted. */
        if (spooler->hadPort)
            PointPortAt(spooler->savedPort);
        else
            RegDeleteKeyValueA(HKEY_CURRENT_USER, kSpoolerKey, kPort);
    }
    if (spooler->port[0])
        DeleteFileA(spooler->port);
    RemoveDriverDir(spooler->driverDir);
    if (spooler->dll)
        FreeLibrary(spooler->dll);
    /* Clears the table's addresses into the freed DLL and makes a second close do nothing. */
    memset(spooler, 0, sizeof *spooler);
}

DWORD KvWineStartDoc(KvWineSpooler *spooler, const char *document) {
    /* Holds 127 characters and the terminator; a longer name fails the conversion. */
    WCHAR name[128], datatype[] = L"RAW";
    if (!MultiByteToWideChar(CP_ACP, 0, document, -1, name, sizeof name / sizeof name[0]))
        return KvWineFail(spooler, "the document name is too long"), 0;
    /* The null output file sends the document to the printer's port. */
    DOC_INFO_1W info = {name, NULL, datatype};
    const DWORD jobId = StartDocPrinterW(spooler->printer, 1, (BYTE *)&info);
    if (jobId == 0)
        KvWineFail(spooler, "StartDocPrinterW failed");
    return jobId;
}
