// The spooler calls on the printer handle that the spooler gave the job. The
// level-2 records are read through plat::PrinterInfo2 and plat::JobInfo2,
// which must match the system's records field for field.
#include "backend.h"

#include <cstddef>
#include <windows.h>
#include <winspool.h>

namespace plat::win32 {

// Compares offsets only, not widths or types; the size checks beside each group catch a record
// that ends differently. The # operator puts both field names into the message, so a failure
// reads, for example, "jobs lies where cJobs does". The macro is undefined after the last check.
#define KV_SAME_FIELD(ours, theirs, a, b)                                                          \
    static_assert(offsetof(ours, a) == offsetof(theirs, b), #a " lies where " #b " does")

static_assert(sizeof(PrinterInfo2) == sizeof(PRINTER_INFO_2W));
// Thirteen pointers followed by eight 32-bit numbers: 13 * 4 + 8 * 4 = 84 bytes on i686, 13 * 8 +
// 8 * 4 = 136 on x64. Attributes is the first number, so it starts where the pointers end, at 52
// or 104.
static_assert(sizeof(PRINTER_INFO_2W) == (sizeof(void *) == 4 ? 84 : 136)); // i686 | x64
static_assert(offsetof(PRINTER_INFO_2W, Attributes) == (sizeof(void *) == 4 ? 52 : 104));
KV_SAME_FIELD(PrinterInfo2, PRINTER_INFO_2W, serverName, pServerName);
KV_SAME_FIELD(PrinterInfo2, PRINTER_INFO_2W, printerName, pPrinterName);
KV_SAME_FIELD(PrinterInfo2, PRINTER_INFO_2W, shareName, pShareName);
KV_SAME_FIELD(PrinterInfo2, PRINTER_INFO_2W, portName, pPortName);
KV_SAME_FIELD(PrinterInfo2, PRINTER_INFO_2W, driverName, pDriverName);
KV_SAME_FIELD(PrinterInfo2, PRINTER_INFO_2W, comment, pComment);
KV_SAME_FIELD(PrinterInfo2, PRINTER_INFO_2W, location, pLocation);
KV_SAME_FIELD(PrinterInfo2, PRINTER_INFO_2W, devMode, pDevMode);
KV_SAME_FIELD(PrinterInfo2, PRINTER_INFO_2W, sepFile, pSepFile);
KV_SAME_FIELD(PrinterInfo2, PRINTER_INFO_2W, printProcessor, pPrintProcessor);
KV_SAME_FIELD(PrinterInfo2, PRINTER_INFO_2W, datatype, pDatatype);
KV_SAME_FIELD(PrinterInfo2, PRINTER_INFO_2W, parameters, pParameters);
KV_SAME_FIELD(PrinterInfo2, PRINTER_INFO_2W, securityDescriptor, pSecurityDescriptor);
KV_SAME_FIELD(PrinterInfo2, PRINTER_INFO_2W, attributes, Attributes);
KV_SAME_FIELD(PrinterInfo2, PRINTER_INFO_2W, priority, Priority);
KV_SAME_FIELD(PrinterInfo2, PRINTER_INFO_2W, defaultPriority, DefaultPriority);
KV_SAME_FIELD(PrinterInfo2, PRINTER_INFO_2W, startTime, StartTime);
KV_SAME_FIELD(PrinterInfo2, PRINTER_INFO_2W, untilTime, UntilTime);
KV_SAME_FIELD(PrinterInfo2, PRINTER_INFO_2W, status, Status);
KV_SAME_FIELD(PrinterInfo2, PRINTER_INFO_2W, jobs, cJobs);
KV_SAME_FIELD(PrinterInfo2, PRINTER_INFO_2W, averagePpm, AveragePPM);

static_assert(sizeof(JobInfo2) == sizeof(JOB_INFO_2W));
// On i686 the job id, twelve pointers, seven numbers, a 16-byte SYSTEMTIME and two numbers give 4
// + 48 + 28 + 16 + 8 = 104. On x64 they end at 156 and are padded to 160, a multiple of the
// pointer size.
static_assert(sizeof(JOB_INFO_2W) == (sizeof(void *) == 4 ? 104 : 160)); // i686 | x64
// On x64 four bytes of padding follow the 32-bit job id, because the pointer after it must start
// on a multiple of 8.
static_assert(offsetof(JOB_INFO_2W, pPrinterName) == (sizeof(void *) == 4 ? 4 : 8));
static_assert(offsetof(JOB_INFO_2W, Status) == (sizeof(void *) == 4 ? 52 : 104));
static_assert(offsetof(JOB_INFO_2W, Submitted) == (sizeof(void *) == 4 ? 80 : 132));
KV_SAME_FIELD(JobInfo2, JOB_INFO_2W, jobId, JobId);
KV_SAME_FIELD(JobInfo2, JOB_INFO_2W, printerName, pPrinterName);
KV_SAME_FIELD(JobInfo2, JOB_INFO_2W, machineName, pMachineName);
KV_SAME_FIELD(JobInfo2, JOB_INFO_2W, userName, pUserName);
KV_SAME_FIELD(JobInfo2, JOB_INFO_2W, document, pDocument);
KV_SAME_FIELD(JobInfo2, JOB_INFO_2W, notifyName, pNotifyName);
KV_SAME_FIELD(JobInfo2, JOB_INFO_2W, datatype, pDatatype);
KV_SAME_FIELD(JobInfo2, JOB_INFO_2W, printProcessor, pPrintProcessor);
KV_SAME_FIELD(JobInfo2, JOB_INFO_2W, parameters, pParameters);
KV_SAME_FIELD(JobInfo2, JOB_INFO_2W, driverName, pDriverName);
KV_SAME_FIELD(JobInfo2, JOB_INFO_2W, devMode, pDevMode);
KV_SAME_FIELD(JobInfo2, JOB_INFO_2W, status, pStatus);
KV_SAME_FIELD(JobInfo2, JOB_INFO_2W, securityDescriptor, pSecurityDescriptor);
// Two different fields: status is the pointer to a status text, statusCode the 32-bit number that
// follows the pointers.
KV_SAME_FIELD(JobInfo2, JOB_INFO_2W, statusCode, Status);
KV_SAME_FIELD(JobInfo2, JOB_INFO_2W, priority, Priority);
KV_SAME_FIELD(JobInfo2, JOB_INFO_2W, position, Position);
KV_SAME_FIELD(JobInfo2, JOB_INFO_2W, startTime, StartTime);
KV_SAME_FIELD(JobInfo2, JOB_INFO_2W, untilTime, UntilTime);
KV_SAME_FIELD(JobInfo2, JOB_INFO_2W, totalPages, TotalPages);
KV_SAME_FIELD(JobInfo2, JOB_INFO_2W, size, Size);
KV_SAME_FIELD(JobInfo2, JOB_INFO_2W, submitted, Submitted);
KV_SAME_FIELD(JobInfo2, JOB_INFO_2W, time, Time);
KV_SAME_FIELD(JobInfo2, JOB_INFO_2W, pagesPrinted, PagesPrinted);

#undef KV_SAME_FIELD

// Passes the level and the buffer size in bytes straight through. With a buffer that is too small
// it returns 0 and still stores the size required, so a caller can ask with size 0, allocate and
// call again. The texts of a record are pointers into the same buffer, which must therefore
// outlive their use.
int getPrinterW(Handle printer, uint32_t level, uint8_t *buffer, uint32_t size, uint32_t *needed) {
    // Starts at 0, so needed never receives an indeterminate value if the call fails before
    // setting a size.
    DWORD bytes = 0;
    BOOL ok = GetPrinterW(printer, level, buffer, size, &bytes);
    if (needed)
        *needed = bytes;
    return ok ? 1 : 0;
}

// Follows the same size protocol as getPrinterW, for the one job that jobId names on this printer.
int getJobW(Handle printer, uint32_t jobId, uint32_t level, uint8_t *buffer, uint32_t size,
            uint32_t *needed) {
    DWORD bytes = 0;
    BOOL ok = GetJobW(printer, jobId, level, buffer, size, &bytes);
    if (needed)
        *needed = bytes;
    return ok ? 1 : 0;
}

// Stores the count on failure as well as on success, so the caller can see how many bytes were
// reported written before an error.
int writePrinter(Handle printer, const void *bytes, uint32_t count, uint32_t *written) {
    DWORD done = 0;
    // WritePrinter takes a non-const buffer but only reads it
    BOOL ok = WritePrinter(printer, const_cast<void *>(bytes), count, &done);
    if (written)
        *written = done;
    return ok ? 1 : 0;
}

} // namespace plat::win32
