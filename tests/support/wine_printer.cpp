/*
 * Points Wine's printer port at a file in a directory of its own, starts a raw document on the
 * test printer and reads the file back. The constructor stops at the first step that fails, with
 * the reason in why_ and jobId_ still 0. The destructor undoes just the steps that were reached,
 * which it tells by documentOpen_, printer_ and port_.
 */
#include "wine_printer.h"

#ifdef _WIN32

#include <fstream>
#include <iterator>
#include <windows.h>
#include <winspool.h>

namespace kvtest {

namespace {

// Wine's spooler writes a port's bytes to the host file this value names.
constexpr char kSpoolerKey[] = "Software\\Wine\\Printing\\Spooler";
constexpr char kPort[] = "LPT1:";

// The host path of a Windows path, through Wine's own converter; empty
// outside Wine.
std::string HostPath(const std::string &path) {
    using Convert = char *(CDECL *)(const WCHAR *);
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    auto convert = reinterpret_cast<Convert>(
        reinterpret_cast<void *>(GetProcAddress(kernel, "wine_get_unix_file_name")));
    // Only Wine exports this function, so elsewhere the lookup gives null.
    if (!convert)
        return {};
    // Each byte becomes one wide character, which is exact for ASCII paths.
    std::wstring wide(path.begin(), path.end());
    char *host = convert(wide.c_str());
    if (!host)
        return {};
    // Copied first, because the converter's buffer belongs to the process heap and is freed here.
    std::string result(host);
    HeapFree(GetProcessHeap(), 0, host);
    return result;
}

bool ReadPort(std::string &value) {
    char buffer[1024];
    DWORD size = sizeof buffer;
    if (RegGetValueA(HKEY_CURRENT_USER, kSpoolerKey, kPort, RRF_RT_REG_SZ, nullptr, buffer,
                     &size) != ERROR_SUCCESS)
        return false;
    value = buffer;
    return true;
}

void WritePort(const std::string &value) {
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, kSpoolerKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return;
    // The size of a REG_SZ value counts its terminating zero.
    RegSetValueExA(key, kPort, 0, REG_SZ, reinterpret_cast<const BYTE *>(value.c_str()),
                   static_cast<DWORD>(value.size() + 1));
    RegCloseKey(key);
}

std::wstring Wide(const char *text) {
    return std::wstring(text, text + std::char_traits<char>::length(text));
}

} // namespace

WinePrinter::WinePrinter(const char *document) {
    port_ = HostPath(dir_.file("port.prn"));
    if (port_.empty()) {
        why_ = "not under Wine: no host path for the port";
        return;
    }
    // The old value has to be read before WritePort replaces it; hadPort_ decides whether the
    // destructor restores or deletes.
    hadPort_ = ReadPort(savedPort_);
    WritePort(port_);

    std::wstring name = Wide(kPrinterName);
    HANDLE printer = nullptr;
    if (!OpenPrinterW(name.data(), &printer, nullptr)) {
        why_ = "OpenPrinterW failed: " + std::to_string(GetLastError());
        return;
    }
    // Kept before the document is started, so the destructor closes the printer even if that
    // fails.
    printer_ = printer;
    std::wstring title = Wide(document);
    std::wstring datatype = L"RAW";
    DOC_INFO_1W info = {title.data(), nullptr, datatype.data()};
    jobId_ = StartDocPrinterW(printer, 1, reinterpret_cast<BYTE *>(&info));
    if (jobId_ == 0) {
        why_ = "StartDocPrinterW failed: " + std::to_string(GetLastError());
        return;
    }
    documentOpen_ = true;
}

WinePrinter::~WinePrinter() {
    if (documentOpen_)
        EndDocPrinter(printer_);
    if (printer_)
        ClosePrinter(printer_);
    // An empty port_ means the constructor returned before it touched the registry.
    if (!port_.empty()) {
        if (hadPort_)
            WritePort(savedPort_);
        else
            RegDeleteKeyValueA(HKEY_CURRENT_USER, kSpoolerKey, kPort);
    }
}

std::string WinePrinter::finish() {
    // Clearing the flag keeps a second finish() and the destructor from ending the document again.
    // The file is read after the end of the document, so that its last bytes are in it.
    if (documentOpen_) {
        EndDocPrinter(printer_);
        documentOpen_ = false;
    }
    std::ifstream file(dir_.file("port.prn"), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

} // namespace kvtest

#endif
