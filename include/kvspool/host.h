/* The host contract on POSIX: what the print spooler provides around the
   library. The printer handle given to DrvSplStartDoc points to a
   KvHostPrinter that the host owns for the whole job. The Windows build uses
   the real spooler instead and never reads this record.

   The printer-driver directory: the library loads libraries and starts
   programs only from inside it (the DriverIni path of every settings block
   and every path composed from the ini file). Windows answers it with
   GetPrinterDriverDirectoryW for the local machine. On POSIX the host sets
   KVSPOOL_DRIVER_ROOT in the environment; unset or empty, the directory is
   <prefix>/share/kvspool of the installation the library was loaded from
   (the prefix being what remains of the library's directory without lib/),
   where the example driver is installed.

   The registry the library reads and writes is the directory tree under
   $KVSPOOL_REGISTRY (else /var/lib/kvspool/registry). It answers with the
   rights of the host process: an open or create that asks for write access
   (set value, create subkey, delete) fails with 5 (access denied) when the
   key's directory is not writable by the process, as a key the spooler may
   only read does on Windows. A host that wants the diagnostic modes and the
   daily clean-up keeps SOFTWARE\KORVA\PRINTER and its keys writable. */
#ifndef KVSPOOL_HOST_H
#define KVSPOOL_HOST_H

#include <stdint.h>

/* The record shapes stand exactly as they are documented. */
/* clang-format off */

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KvPrinterInfo {          /* what GetPrinterW level 2 reports */
    const uint16_t *printerName;         /* UTF-16, NUL-terminated, may be NULL */
    const uint16_t *driverName;
    const uint16_t *comment;
} KvPrinterInfo;

typedef struct KvJobInfo {              /* what GetJobW level 2 reports */
    const uint16_t *printerName;
    const uint16_t *userName;
    const uint16_t *document;
    uint16_t        submitted[8];        /* SYSTEMTIME, UTC: year, month, day of week, day, hour, minute, second, ms */
    uint32_t        priority;
    uint32_t        totalPages;
} KvJobInfo;

typedef struct KvHostPrinter {
    uint32_t size;                       /* sizeof(KvHostPrinter) */
    void    *context;                    /* handed back to every operation */
    /* each returns 1 on success, 0 on failure; strings stay valid until the
       next call on the same printer */
    int (*getPrinter)(void *context, KvPrinterInfo *info);
    int (*getJob)(void *context, uint32_t jobId, KvJobInfo *info);
    int (*writePrinter)(void *context, const void *bytes, uint32_t count, uint32_t *written);
} KvHostPrinter;

#ifdef __cplusplus
}
#endif
/* clang-format on */

#endif
