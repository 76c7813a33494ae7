/* A spooler of our own for the Windows build: uses kvspool.dll the way the
   print spooler uses a spool hook. It loads the DLL by its path, takes the
   eight operations by name, has KvEnable fill the table, opens the prefix's
   test printer (wine_spooler.c), starts a document there for the job id,
   runs the job through the table (spooler_job.c) and compares what the
   printer's port received with the native run's output.

     kvspooler_host DLL MODULE_DIR EXPECTED

   MODULE_DIR holds the built stand-in modules; they are copied into a
   driver directory of the run's own inside the printer-driver directory.
   Exit status 0: the output is the native run's; 77: not under Wine (no
   port file to read); anything else: a failure, said on stderr. */
#include "wine_spooler.h"

#include <stdio.h>

int main(int argc, char **argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: kvspooler_host DLL MODULE_DIR EXPECTED\n");
        return 2;
    }
    KvWineSpooler spooler;
    const int opened = KvWineSpoolerOpen(&spooler, "spooler host", argv[1], argv[2], "host");
    int status = opened == 77 ? 77 : 1;
    DWORD jobId = 0;
    char why[256] = "";
    if (opened == 1 && (jobId = KvWineStartDoc(&spooler, "kvspool spooler host")) != 0) {
        const int ran = KvRunSpoolerJob(spooler.table, spooler.printer, jobId, spooler.iniPath, why,
                                        sizeof why);
        EndDocPrinter(spooler.printer);
        if (!ran) {
            fprintf(stderr, "spooler host: %s\n", why);
        } else {
            KvBytes output = KvReadFile(spooler.port);
            printf("spooler host: %d-bit, job %lu on " KV_WINE_PRINTER ", driver %s\n",
                   (int)(8 * sizeof(void *)), (unsigned long)jobId, spooler.iniPath);
            status = output.failed ? KvWineFail(&spooler, "cannot read the port file")
                                   : KvCheckOutput(&output, argv[3], 0);
            KvBytesFree(&output);
        }
    }
    KvWineSpoolerClose(&spooler);
    return status;
}
