// A job on Wine's test printer, "KV Test Printer" (scripts/wine-env.sh puts it
// into the prefix's registry; no print server is involved). The object opens
// the printer through the real spooler, points the printer's port at a file
// of its own and starts a document; finish() ends the document and returns
// every byte the port received. Windows build only: on POSIX the printer is
// a HostPrinter (host_printer.h).
//
// Wine's spooler serves one printing process of a prefix at a time; a test
// program that includes this header takes its turn (tests/CMakeLists.txt).
#pragma once

#ifdef _WIN32

#include "platform.h"
#include "temp_dir.h"

#include <cstdint>
#include <string>

namespace kvtest {

class WinePrinter {
public:
    static constexpr const char *kPrinterName = "KV Test Printer";
    static constexpr const char *kDriverName = "Wine PostScript Driver";
    static constexpr const char *kComment = "kvspool test printer";

    explicit WinePrinter(const char *document = "kvspool test job");
    ~WinePrinter();
    WinePrinter(const WinePrinter &) = delete;
    WinePrinter &operator=(const WinePrinter &) = delete;

    // false (with the reason in why()) when the printer or the document
    // could not be had, for instance outside Wine
    bool ready() const { return jobId_ != 0; }
    const std::string &why() const { return why_; }

    // The spooler's printer handle and the started job's id, as the spooler
    // hands them to DrvSplStartDoc.
    plat::Handle handle() const { return printer_; }
    uint32_t jobId() const { return jobId_; }

    // Ends the document (once) and returns what the port received.
    std::string finish();

private:
    TempDir dir_;
    std::string port_; // the port's file, as a path of the host
    std::string savedPort_;
    bool hadPort_ = false;
    plat::Handle printer_ = nullptr;
    uint32_t jobId_ = 0;
    bool documentOpen_ = false;
    std::string why_;
};

} // namespace kvtest

#endif
