/* The job that the spooler-like host programs run through the library's
   exported operations (spooler_host_win32.c under Wine, spooler_host_posix.c
   natively; bench/wine_bench.c runs jobs of its own pages), and the form in
   which their printer outputs are compared.

   The job: one document-settings record naming the driver's ini file, two
   pages of text, the end of the document and the close, every call made
   through the table that KvEnable fills. */
#ifndef KV_SPOOLER_JOB_H
#define KV_SPOOLER_JOB_H

#include "kvspool/hooks.h"

#include <stddef.h>
#include <stdint.h>

/* The exported name of each slot KvEnable fills. */
extern const char *const kSpoolHookNames[KV_SLOT_COUNT];

/* A byte buffer that grows; on a failed growth it holds what it had and
   failed is set. */
typedef struct KvBytes {
    uint8_t *data;
    size_t size;
    size_t capacity;
    int failed;
} KvBytes;

void KvBytesAppend(KvBytes *bytes, const void *data, size_t size);
void KvBytesFree(KvBytes *bytes);
/* The whole file, or failed set when it cannot be read. */
KvBytes KvReadFile(const char *path);

/* dir, the separator and name into out; 0 when it does not fit. */
int KvJoinPath(char *out, size_t size, const char *dir, char separator, const char *name);

/* The pages of a job: page(context, number, &size) gives the bytes of page
   number (1 to count), its four trailing flag bytes included; they stay
   valid until the next call. */
typedef struct KvJobPages {
    uint32_t count;
    const uint8_t *(*page)(void *context, uint32_t number, uint32_t *size);
    void *context;
} KvJobPages;

/* A job of these pages, otherwise as KvRunSpoolerJob's, from DrvSplStartDoc
   to the return of DrvSplClose. */
int KvRunSpoolerPages(KvHookProc table[KV_SLOT_COUNT], void *printer, uint32_t jobId,
                      const char *iniPath, const KvJobPages *pages, char *why, size_t whySize);

/* Runs the job on printer (the spooler's handle, or a KvHostPrinter on
   POSIX) as job jobId with the driver ini file iniPath. Returns 1, or 0 with
   the reason in why. */
int KvRunSpoolerJob(KvHookProc table[KV_SLOT_COUNT], void *printer, uint32_t jobId,
                    const char *iniPath, char *why, size_t whySize);

/* The printer output with what differs between machines and runs taken out:
   the machine and user names of the job header (its STARTJOB line and its
   job packet), the job id of each page frame and the driver ini path of each
   settings block. The frames and the footer stay byte for byte. Returns 1,
   or 0 with the reason in why when the output is not a header, frames and a
   footer. */
int KvCanonicalOutput(const KvBytes *output, KvBytes *canonical, char *why, size_t whySize);

/* Compares the output's canonical form with the file expected (written with
   KvCanonicalOutput from the native run), or writes the file when write is
   set. Prints what differs; returns the program's exit status. */
int KvCheckOutput(const KvBytes *output, const char *expected, int write);

#endif
