/* The native side of the spooler host: runs the same job (spooler_job.c)
   through libkvspool.so, loaded by its path and driven through the table
   that KvEnable fills, with a KvHostPrinter that keeps the printer's bytes.
   Its output is the reference that the Windows builds' runs are compared
   with.

     kvspooler_host LIBRARY MODULE_DIR EXPECTED           compare
     kvspooler_host LIBRARY MODULE_DIR EXPECTED --write   write EXPECTED anew

   The run has a directory of its own under $TMPDIR (driver directory,
   registry, temp files), removed at its end. */
#define _XOPEN_SOURCE 700
#include "kvspool/host.h"
#include "spooler_job.h"

#include <dlfcn.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

typedef int (*KvEnableOp)(KvHookProc *table);

static const char *const kModules[] = {"libkvjobcon.so", "libkvres.so"};
static const char kIni[] = "[User Mode Printer Driver Information]\n"
                           "JobConModule=libkvjobcon.so\n"
                           "SplResourceModule=libkvres.so\n";

/* The printer and the job as Wine's spooler describes the test printer's. */
static const uint16_t kPrinterName[] = {'K', 'V', ' ', 'T', 'e', 's', 't', ' ',
                                        'P', 'r', 'i', 'n', 't', 'e', 'r', 0};
static const uint16_t kDriverName[] = {'W', 'i', 'n', 'e', ' ', 'P', 'o', 's', 't', 'S', 'c', 'r',
                                       'i', 'p', 't', ' ', 'D', 'r', 'i', 'v', 'e', 'r', 0};
static const uint16_t kDocument[] = {'k', 'v', 's', 'p', 'o', 'o', 'l', ' ', 'h', 'o', 's', 't', 0};

static int GetPrinter(void *context, KvPrinterInfo *info) {
    (void)context;
    info->printerName = kPrinterName;
    info->driverName = kDriverName;
    info->comment = NULL;
    return 1;
}

static int GetJob(void *context, uint32_t jobId, KvJobInfo *info) {
    (void)context;
    (void)jobId;
    memset(info, 0, sizeof *info);
    info->printerName = kPrinterName;
    info->document = kDocument;
    return 1;
}

static int WritePrinter(void *context, const void *bytes, uint32_t count, uint32_t *written) {
    KvBytes *output = context;
    KvBytesAppend(output, bytes, count);
    *written = output->failed ? 0 : count;
    return !output->failed;
}

static int CopyFile(const char *from, const char *to) {
    KvBytes bytes = KvReadFile(from);
    FILE *file = bytes.failed ? NULL : fopen(to, "wb");
    int done = file && fwrite(bytes.data, 1, bytes.size, file) == bytes.size;
    if (file && fclose(file) != 0)
        done = 0;
    KvBytesFree(&bytes);
    return done;
}

static int RemoveEntry(const char *path, const struct stat *status, int kind, struct FTW *walk) {
    (void)status;
    (void)kind;
    (void)walk;
    remove(path);
    return 0;
}

/* The run's directory: driver/ (the ini file and the stand-ins), registry/
   and temp/, made the library's driver directory, registry and temp path. */
static int MakeRunDir(const char *root, const char *moduleDir, char *iniPath, size_t size) {
    char path[4096], driver[4096];
    static const char *const dirs[] = {"driver", "registry", "temp"};
    static const char *const names[] = {"KVSPOOL_DRIVER_ROOT", "KVSPOOL_REGISTRY", "TMPDIR"};
    for (int i = 0; i < 3; ++i)
        if (!KvJoinPath(path, sizeof path, root, '/', dirs[i]) || mkdir(path, 0700) != 0 ||
            setenv(names[i], path, 1) != 0)
            return 0;
    if (!KvJoinPath(driver, sizeof driver, root, '/', "driver"))
        return 0;
    for (size_t i = 0; i < sizeof kModules / sizeof kModules[0]; ++i) {
        char to[4096];
        if (!KvJoinPath(path, sizeof path, moduleDir, '/', kModules[i]) ||
            !KvJoinPath(to, sizeof to, driver, '/', kModules[i]) || !CopyFile(path, to)) {
            fprintf(stderr, "spooler host: cannot copy %s\n", kModules[i]);
            return 0;
        }
    }
    if (!KvJoinPath(iniPath, size, driver, '/', "driver.ini"))
        return 0;
    FILE *file = fopen(iniPath, "wb");
    int done = file && fwrite(kIni, 1, sizeof kIni - 1, file) == sizeof kIni - 1;
    if (file && fclose(file) != 0)
        done = 0;
    return done;
}

int main(int argc, char **argv) {
    const int write = argc == 5 && strcmp(argv[4], "--write") == 0;
    if (argc != 4 && !write) {
        fprintf(stderr, "usage: kvspooler_host LIBRARY MODULE_DIR EXPECTED [--write]\n");
        return 2;
    }
    const char *tmp = getenv("TMPDIR");
    char root[4096], iniPath[4096];
    if (!KvJoinPath(root, sizeof root, tmp && *tmp ? tmp : "/tmp", '/', "kvspool-host-XXXXXX") ||
        !mkdtemp(root)) {
        perror("spooler host: mkdtemp");
        return 1;
    }
    int status = 1;
    void *library = NULL;
    KvBytes output = {0};
    KvHookProc table[KV_SLOT_COUNT] = {0};
    char why[256] = "";
    /* The library stays mapped after dlclose: a sanitizer's records of it
       stay readable for the leak check at the exit. */
    if (!MakeRunDir(root, argv[2], iniPath, sizeof iniPath)) {
        fprintf(stderr, "spooler host: cannot set up %s\n", root);
    } else if (!(library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE))) {
        fprintf(stderr, "spooler host: %s\n", dlerror());
    } else {
        KvEnableOp enable = (KvEnableOp)(KvHookProc)dlsym(library, "KvEnable");
        int ready = enable && enable(table) == 1;
        for (int slot = 0; ready && slot < KV_SLOT_COUNT; ++slot)
            ready = (KvHookProc)dlsym(library, kSpoolHookNames[slot]) == table[slot];
        KvHostPrinter printer = {sizeof printer, &output, GetPrinter, GetJob, WritePrinter};
        if (!ready)
            fprintf(stderr,
                    "spooler host: the library's exports are not the table KvEnable fills\n");
        else if (!KvRunSpoolerJob(table, &printer, 1, iniPath, why, sizeof why))
            fprintf(stderr, "spooler host: %s\n", why);
        else if (output.failed)
            fprintf(stderr, "spooler host: out of memory\n");
        else
            status = KvCheckOutput(&output, argv[3], write);
        dlclose(library);
    }
    KvBytesFree(&output);
    nftw(root, RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    return status;
}
