/* kvspool.dll under Wine against the least that one file per page costs
   there. The DLL runs a job of N pages of S bytes (1-up, forward) the way
   the spooler host does (tests/programs/wine_spooler.c, spooler_job.c): on
   the prefix's test printer, whose port writes into a host file. The floor
   makes the Win32 calls of one file per page and nothing else: one thread
   creates each page file (CreateFileA, CREATE_NEW, sharing nothing), writes
   its 376-byte header and data in one WriteFile and closes it; a second
   opens it (OPEN_EXISTING), reads it in one ReadFile, writes the data to an
   output file, closes it and deletes it (DeleteFileA). The page files of
   both are in the temp directory the DLL takes: the system's temp path, or
   with --dir DIR that directory, made the test printer driver's
   "TempFilePath" for the run. The floor's output file is in the spooler's
   directory, beside the job file where Wine's spooler keeps the DLL's
   printer bytes.

     kvspool_wine_bench DLL MODULE_DIR [--rounds N] [--runs N] [--dir DIR]
                        [--jobs PAGESxBYTES,...] [--server-stat PATH]
                        [--against OTHER_DLL]

   Each round runs the floor and the DLL in turn, --runs times (5), and takes
   the best time of each; the table gives the medians over --rounds rounds
   (5) of the times, of the process's CPU per page (GetProcessTimes) of the
   best runs and of the DLL's time over the floor's within each round.
   --server-stat names the wineserver's /proc stat file (as Z:\proc\PID\stat)
   to give its CPU per page too: share modes and handles live there.
   --against runs another build's DLL in the same rounds, in turn with the
   floor and the DLL, and gives the DLL's time over it (a step measured). The DLL
   is timed from DrvSplStartDoc to the return of DrvSplClose; the printer
   bytes of every DLL run must hash the same (job ids and the driver path
   taken out), and so must the floor's. */
#include "wine_spooler.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { kHeaderBytes = 376, kMaxJobs = 8, kMaxRounds = 99 };

typedef struct Job {
    uint32_t pages, bytes;
} Job;

/* One run: its time, the process's CPU and the server's, in nanoseconds. */
typedef struct Run {
    double wallNs, cpuNs, serverNs;
    double spoolNs; /* the DLL: until the last page's data was asked for */
} Run;

static double g_tickNs;
static const char *g_serverStat;

static double NowNs(void) {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return (double)now.QuadPart * g_tickNs;
}

static double ProcessCpuNs(void) {
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user))
        return 0;
    const ULONGLONG k = (ULONGLONG)kernel.dwHighDateTime << 32 | kernel.dwLowDateTime;
    const ULONGLONG u = (ULONGLONG)user.dwHighDateTime << 32 | user.dwLowDateTime;
    return (double)(k + u) * 100.0;
}

/* A small text file read whole (the /proc files through Wine's Z: drive). */
static int ReadSmallFile(const char *path, char *out, size_t size) {
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                              OPEN_EXISTING, 0, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return 0;
    DWORD got = 0;
    const BOOL ok = ReadFile(file, out, (DWORD)size - 1, &got, NULL);
    CloseHandle(file);
    out[ok ? got : 0] = '\0';
    return ok && got > 0;
}

/* The wineserver's user and system time (clock ticks of 10 ms), or 0. */
static double ServerCpuNs(void) {
    char stat[1024];
    if (!g_serverStat || !ReadSmallFile(g_serverStat, stat, sizeof stat))
        return 0;
    const char *at = strrchr(stat, ')');
    if (!at)
        return 0;
    /* utime and stime are the 12th and 13th fields after the name */
    unsigned long long ticks[2] = {0, 0};
    int field = 0;
    for (++at; *at && field < 13; ++at) {
        if (*at != ' ')
            continue;
        ++field;
        if (field >= 12)
            ticks[field - 12] = strtoull(at + 1, NULL, 10);
    }
    return (double)(ticks[0] + ticks[1]) * 1e7;
}

static const char *Load(char *out, size_t size) {
    char text[256];
    if (!ReadSmallFile("Z:\\proc\\loadavg", text, sizeof text))
        return "?";
    snprintf(out, size, "%.*s", (int)strcspn(text, " "), text);
    return out;
}

static uint64_t Hash(uint64_t h, const uint8_t *bytes, size_t size) {
    for (size_t i = 0; i < size; ++i)
        h = (h ^ bytes[i]) * 1099511628211ull;
    return h;
}

static const uint64_t kHashStart = 1469598103934665603ull;

/* Page data: a filler with the page number stamped at its start and the
   four trailing flag bytes 0 (a page with something on it). */
typedef struct Pages {
    uint8_t *data;
    uint32_t bytes, count;
    double lastNs; /* when the last page was asked for */
} Pages;

static void PagesMake(Pages *pages, uint32_t bytes, uint32_t count) {
    pages->bytes = bytes;
    pages->count = count;
    pages->lastNs = 0;
    pages->data = malloc(bytes);
    if (!pages->data) {
        fprintf(stderr, "wine bench: out of memory\n");
        exit(2);
    }
    for (uint32_t i = 0; i < bytes; ++i)
        pages->data[i] = (uint8_t)(i % 251);
    memset(pages->data + bytes - 4, 0, 4);
}

static const uint8_t *PagesAt(void *context, uint32_t number, uint32_t *size) {
    Pages *pages = context;
    char stamp[16];
    snprintf(stamp, sizeof stamp, "KVPG%08u", (unsigned)number);
    memcpy(pages->data, stamp, pages->bytes < 12 ? pages->bytes : 12);
    if (number == pages->count)
        pages->lastNs = NowNs();
    *size = pages->bytes;
    return pages->data;
}

static void Measure(Run *run, double wall0, double cpu0, double server0) {
    run->wallNs = NowNs() - wall0;
    run->cpuNs = ProcessCpuNs() - cpu0;
    run->serverNs = g_serverStat ? ServerCpuNs() - server0 : 0;
    run->spoolNs = 0;
}

/* ---- the DLL ---- */

static int DllRun(KvWineSpooler *spooler, KvHookProc *table, const Job *job, Run *run,
                  uint64_t *hash, uint64_t *size) {
    Pages pages;
    PagesMake(&pages, job->bytes, job->pages);
    const KvJobPages source = {job->pages, PagesAt, &pages};
    const DWORD jobId = KvWineStartDoc(spooler, "kvspool wine bench");
    if (!jobId) {
        free(pages.data);
        return 0;
    }
    char why[256] = "";
    const double server0 = ServerCpuNs(), cpu0 = ProcessCpuNs(), wall0 = NowNs();
    const int ran = KvRunSpoolerPages(table, spooler->printer, jobId, spooler->iniPath, &source,
                                      why, sizeof why);
    Measure(run, wall0, cpu0, server0);
    run->spoolNs = pages.lastNs - wall0;
    free(pages.data);
    EndDocPrinter(spooler->printer);
    if (!ran) {
        fprintf(stderr, "wine bench: %s\n", why);
        return 0;
    }
    KvBytes output = KvReadFile(spooler->port), canonical = {0};
    DeleteFileA(spooler->port);
    if (output.failed) {
        KvBytesFree(&output);
        return KvWineFail(spooler, "cannot read the port file"), 0;
    }
    const int whole = KvCanonicalOutput(&output, &canonical, why, sizeof why);
    if (!whole)
        fprintf(stderr, "wine bench: the printer output is not a job's: %s\n", why);
    *hash = Hash(kHashStart, canonical.data, canonical.size);
    *size = output.size;
    KvBytesFree(&output);
    KvBytesFree(&canonical);
    return whole;
}

/* ---- the floor ---- */

typedef struct Floor {
    char dir[MAX_PATH];
    const Job *job;
    volatile LONG written; /* the pages created and closed */
    HANDLE output;
    int failed;
} Floor;

static void FloorName(const Floor *floor, uint32_t page, char *out) {
    snprintf(out, MAX_PATH, "%sFLR%u.tmp", floor->dir, (unsigned)page);
}

static DWORD WINAPI FloorReader(void *context) {
    Floor *floor = context;
    const DWORD size = kHeaderBytes + floor->job->bytes;
    uint8_t *back = malloc(size);
    char name[MAX_PATH];
    for (uint32_t page = 1; back && page <= floor->job->pages; ++page) {
        while ((uint32_t)InterlockedCompareExchange(&floor->written, 0, 0) < page)
            SwitchToThread();
        FloorName(floor, page, name);
        HANDLE file = CreateFileA(name, GENERIC_READ, 0, NULL, OPEN_EXISTING, 0, NULL);
        DWORD got = 0, put = 0;
        if (file == INVALID_HANDLE_VALUE || !ReadFile(file, back, size, &got, NULL) ||
            got != size ||
            !WriteFile(floor->output, back + kHeaderBytes, floor->job->bytes - 4, &put, NULL) ||
            !CloseHandle(file) || !DeleteFileA(name)) {
            floor->failed = 1;
            break;
        }
    }
    free(back);
    return 0;
}

static int FloorRun(const char *dir, const char *outputDir, const Job *job, Run *run,
                    uint64_t *hash, uint64_t *size) {
    Floor floor = {.job = job};
    snprintf(floor.dir, sizeof floor.dir, "%s", dir);
    char outputName[MAX_PATH];
    snprintf(outputName, sizeof outputName, "%s\\kvspool-floor-%lu.prn", outputDir,
             (unsigned long)GetCurrentProcessId());
    floor.output =
        CreateFileA(outputName, GENERIC_READ | GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    Pages pages;
    PagesMake(&pages, job->bytes, job->pages);
    uint8_t *file = calloc(1, kHeaderBytes + job->bytes);
    if (floor.output == INVALID_HANDLE_VALUE || !file) {
        fprintf(stderr, "wine bench: cannot make the floor's output %s\n", outputName);
        exit(2);
    }
    char name[MAX_PATH];
    const double server0 = ServerCpuNs(), cpu0 = ProcessCpuNs(), wall0 = NowNs();
    HANDLE reader = CreateThread(NULL, 0, FloorReader, &floor, 0, NULL);
    for (uint32_t page = 1; reader && page <= job->pages && !floor.failed; ++page) {
        uint32_t bytes = 0;
        memcpy(file + kHeaderBytes, PagesAt(&pages, page, &bytes), bytes);
        FloorName(&floor, page, name);
        HANDLE spool = CreateFileA(name, GENERIC_WRITE, 0, NULL, CREATE_NEW, 0, NULL);
        DWORD put = 0;
        if (spool == INVALID_HANDLE_VALUE ||
            !WriteFile(spool, file, kHeaderBytes + bytes, &put, NULL) ||
            put != kHeaderBytes + bytes || !CloseHandle(spool)) {
            floor.failed = 1;
            break;
        }
        InterlockedExchange(&floor.written, (LONG)page);
    }
    if (floor.failed) /* the reader may wait for a page that never comes */
        InterlockedExchange(&floor.written, (LONG)job->pages);
    if (reader) {
        WaitForSingleObject(reader, INFINITE);
        CloseHandle(reader);
    }
    Measure(run, wall0, cpu0, server0);
    free(file);
    free(pages.data);
    CloseHandle(floor.output);
    KvBytes output = KvReadFile(outputName);
    DeleteFileA(outputName);
    *hash = Hash(kHashStart, output.data, output.size);
    *size = output.size;
    const int good = reader && !floor.failed && !output.failed &&
                     output.size == (uint64_t)job->pages * (job->bytes - 4);
    if (!good)
        fprintf(stderr, "wine bench: the floor failed (error %lu)\n",
                (unsigned long)GetLastError());
    KvBytesFree(&output);
    return good;
}

/* ---- the temp directory ---- */

/* The test printer driver's key, whose "TempFilePath" names the jobs' temp
   directory. */
static int DriverKey(const KvWineSpooler *spooler, char *key, size_t size) {
    BYTE info[4096];
    DWORD needed = 0;
    if (!GetPrinterA(spooler->printer, 2, info, sizeof info, &needed))
        return 0;
    const int n = snprintf(key, size, "SOFTWARE\\KORVA\\PRINTER\\%s",
                           ((const PRINTER_INFO_2A *)info)->pDriverName);
    return n > 0 && (size_t)n < size;
}

/* Makes dir the jobs' temp directory for the run; RestoreTempDir undoes it. */
static int UseTempDir(const KvWineSpooler *spooler, const char *dir, char *key, size_t size) {
    HKEY handle = NULL;
    CreateDirectoryA(dir, NULL);
    if (!DriverKey(spooler, key, size) ||
        RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, NULL, 0, KEY_SET_VALUE, NULL, &handle, NULL) !=
            ERROR_SUCCESS)
        return 0;
    const LONG set = RegSetValueExA(handle, "TempFilePath", 0, REG_SZ, (const BYTE *)dir,
                                    (DWORD)strlen(dir) + 1);
    RegCloseKey(handle);
    return set == ERROR_SUCCESS;
}

static void RestoreTempDir(const char *key) {
    RegDeleteKeyValueA(HKEY_LOCAL_MACHINE, key, "TempFilePath");
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, key);
}

/* ---- the table ---- */

static int ByValue(const void *a, const void *b) {
    const double x = *(const double *)a, y = *(const double *)b;
    return x < y ? -1 : x > y;
}

static double Median(double *values, int count) {
    qsort(values, (size_t)count, sizeof *values, ByValue);
    return count % 2 ? values[count / 2] : (values[count / 2 - 1] + values[count / 2]) / 2;
}

static Run Best(const Run *runs, int count) {
    Run best = runs[0];
    for (int i = 1; i < count; ++i)
        if (runs[i].wallNs < best.wallNs)
            best = runs[i];
    return best;
}

typedef struct Figures {
    double wallMs, cpuUs, serverUs, spoolMs;
} Figures;

/* The medians over the rounds of the best runs' figures. */
static Figures Medians(const Run *best, int rounds, uint32_t pages) {
    double wall[kMaxRounds], cpu[kMaxRounds], server[kMaxRounds], spool[kMaxRounds];
    for (int r = 0; r < rounds; ++r) {
        wall[r] = best[r].wallNs / 1e6;
        spool[r] = best[r].spoolNs / 1e6;
        cpu[r] = best[r].cpuNs / 1e3 / pages;
        server[r] = best[r].serverNs / 1e3 / pages;
    }
    Figures f = {Median(wall, rounds), Median(cpu, rounds), Median(server, rounds),
                 Median(spool, rounds)};
    return f;
}

static int ParseJobs(const char *text, Job *jobs) {
    int count = 0;
    while (*text && count < kMaxJobs) {
        char *end = NULL;
        jobs[count].pages = (uint32_t)strtoul(text, &end, 10);
        if (*end != 'x')
            return 0;
        jobs[count].bytes = (uint32_t)strtoul(end + 1, &end, 10);
        if (jobs[count].pages == 0 || jobs[count].bytes < 16 || (*end && *end != ','))
            return 0;
        ++count;
        text = *end ? end + 1 : end;
    }
    return *text ? 0 : count;
}

int main(int argc, char **argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: kvspool_wine_bench DLL MODULE_DIR [--rounds N] [--runs N] "
                        "[--jobs PAGESxBYTES,...] [--server-stat PATH]\n");
        return 2;
    }
    int rounds = 5, runs = 5;
    const char *chosenDir = NULL, *against = NULL;
    Job jobs[kMaxJobs];
    int jobCount = ParseJobs("2000x65536,2000x1024", jobs);
    for (int i = 3; i + 1 < argc; i += 2) {
        if (strcmp(argv[i], "--rounds") == 0)
            rounds = atoi(argv[i + 1]);
        else if (strcmp(argv[i], "--runs") == 0)
            runs = atoi(argv[i + 1]);
        else if (strcmp(argv[i], "--jobs") == 0)
            jobCount = ParseJobs(argv[i + 1], jobs);
        else if (strcmp(argv[i], "--server-stat") == 0)
            g_serverStat = argv[i + 1];
        else if (strcmp(argv[i], "--dir") == 0)
            chosenDir = argv[i + 1];
        else if (strcmp(argv[i], "--against") == 0)
            against = argv[i + 1];
        else
            jobCount = 0;
    }
    if (rounds < 1 || rounds > kMaxRounds || runs < 1 || runs > 99 || jobCount == 0) {
        fprintf(stderr, "wine bench: bad arguments\n");
        return 2;
    }
    if (g_serverStat && ServerCpuNs() == 0)
        g_serverStat = NULL;
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    g_tickNs = 1e9 / (double)frequency.QuadPart;

    KvWineSpooler spooler;
    const int opened = KvWineSpoolerOpen(&spooler, "wine bench", argv[1], argv[2], "bench");
    if (opened != 1) {
        KvWineSpoolerClose(&spooler);
        return opened == 77 ? 77 : 1;
    }
    char dir[MAX_PATH], outputDir[MAX_PATH], driverKey[512] = "";
    const DWORD dirLength = chosenDir ? (DWORD)snprintf(dir, sizeof dir, "%s\\", chosenDir)
                                      : GetTempPathA(sizeof dir, dir);
    const UINT systemLength = GetSystemDirectoryA(outputDir, MAX_PATH - 32);
    if (dirLength == 0 || dirLength > MAX_PATH - 32 || systemLength == 0 ||
        systemLength > MAX_PATH - 32 ||
        (chosenDir && !UseTempDir(&spooler, chosenDir, driverKey, sizeof driverKey))) {
        KvWineFail(&spooler, "no temp directory");
        if (driverKey[0])
            RestoreTempDir(driverKey);
        KvWineSpoolerClose(&spooler);
        return 1;
    }
    strcat(outputDir, "\\spool\\printers");
    KvHookProc otherTable[KV_SLOT_COUNT] = {0};
    HMODULE otherDll = against ? KvWineLoadHook(&spooler, against, otherTable) : NULL;
    if (against && !otherDll) {
        if (driverKey[0])
            RestoreTempDir(driverKey);
        KvWineSpoolerClose(&spooler);
        return 1;
    }
    const char *version = "?";
    typedef const char *(CDECL * VersionOp)(void);
    VersionOp wineVersion =
        (VersionOp)(KvHookProc)GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version");
    if (wineVersion)
        version = wineVersion();
    char load[32];
    printf("kvspool.dll under Wine %s, %d-bit; page files in %s; 1-up, forward; best of %d "
           "runs a round, medians of %d rounds%s\n\n",
           version, (int)(8 * sizeof(void *)), dir, runs, rounds,
           g_serverStat ? "" : " (no wineserver CPU: no --server-stat)");
    printf("| job | load | floor: time (ms), CPU/page (us), server CPU/page (us) | DLL: time (ms), "
           "the last page asked for (ms), CPU/page (us), server CPU/page (us) | DLL vs floor: "
           "median (least to most) |%s\n"
           "|---|---|---|---|---|%s\n",
           against ? " DLL vs the other DLL |" : "", against ? "---|" : "");
    fflush(stdout);

    int status = 0;
    char hashes[kMaxJobs][200];
    for (int j = 0; j < jobCount && status == 0; ++j) {
        const Job *job = &jobs[j];
        /* [0]: the floor, [1]: the DLL, [2]: the other DLL */
        Run best[3][kMaxRounds];
        uint64_t hash[3] = {0, 0, 0}, size[3] = {0, 0, 0};
        const int kinds = against ? 3 : 2;
        char loadBefore[32];
        Load(loadBefore, sizeof loadBefore);
        for (int r = 0; r < rounds && status == 0; ++r) {
            Run runsOf[3][99];
            for (int i = 0; i < runs && status == 0; ++i) {
                for (int k = 0; k < kinds && status == 0; ++k) {
                    uint64_t h = 0, n = 0;
                    const int ran = k == 0 ? FloorRun(dir, outputDir, job, &runsOf[k][i], &h, &n)
                                           : DllRun(&spooler, k == 1 ? spooler.table : otherTable,
                                                    job, &runsOf[k][i], &h, &n);
                    /* both DLLs must print the same bytes */
                    const int same = k == 0
                                         ? !hash[0] || h == hash[0]
                                         : (!hash[1] || h == hash[1]) && (k != 2 || h == hash[1]);
                    if (!ran || !same) {
                        fprintf(stderr, "wine bench: the %s's output changed\n",
                                k == 0 ? "floor" : "DLL");
                        status = 1;
                    }
                    hash[k] = h;
                    size[k] = n;
                }
            }
            for (int k = 0; k < kinds && status == 0; ++k)
                best[k][r] = Best(runsOf[k], runs);
        }
        if (status)
            break;
        Figures figures[3];
        double ratio[3], least[3], most[3];
        for (int k = 0; k < kinds; ++k) {
            figures[k] = Medians(best[k], rounds, job->pages);
            /* 1: the DLL over the floor; 2: the DLL over the other DLL */
            double ratios[kMaxRounds];
            for (int r = 0; r < rounds; ++r)
                ratios[r] = best[1][r].wallNs / best[k == 2 ? 2 : 0][r].wallNs;
            least[k] = most[k] = ratios[0];
            for (int r = 1; r < rounds; ++r) {
                least[k] = ratios[r] < least[k] ? ratios[r] : least[k];
                most[k] = ratios[r] > most[k] ? ratios[r] : most[k];
            }
            ratio[k] = Median(ratios, rounds);
        }
        const Figures f = figures[0], d = figures[1];
        printf("| %u x %u B | %s to %s | %.1f, %.1f, %.1f | %.1f, %.1f, %.1f, %.1f | %.2fx (%.2fx "
               "to %.2fx) |",
               (unsigned)job->pages, (unsigned)job->bytes, loadBefore, Load(load, sizeof load),
               f.wallMs, f.cpuUs, f.serverUs, d.wallMs, d.spoolMs, d.cpuUs, d.serverUs, ratio[1],
               least[1], most[1]);
        if (against)
            printf(" %.2fx (%.2fx to %.2fx); the other: %.1f ms, %.2fx the floor |", ratio[2],
                   least[2], most[2], figures[2].wallMs, figures[2].wallMs / f.wallMs);
        printf("\n");
        fflush(stdout);
        snprintf(hashes[j], sizeof hashes[j],
                 "%u x %u B: printer output %llu bytes, hash %016llx; floor output %llu bytes, "
                 "hash %016llx\n",
                 (unsigned)job->pages, (unsigned)job->bytes, (unsigned long long)size[1],
                 (unsigned long long)hash[1], (unsigned long long)size[0],
                 (unsigned long long)hash[0]);
    }
    printf("\n");
    for (int j = 0; j < jobCount && status == 0; ++j)
        printf("%s", hashes[j]);
    if (otherDll)
        FreeLibrary(otherDll);
    if (driverKey[0])
        RestoreTempDir(driverKey);
    KvWineSpoolerClose(&spooler);
    return status;
}
