// The one message box. On an interactive desktop it is the modal box, which
// waits for its OK button, so tests never reach it there: they replace the
// operation (see the fault seam) or the services below.
#include "messagebox.h"

#include "backend.h"

#include <atomic>
#include <string>
#include <windows.h>
#include <wtsapi32.h>

namespace plat::win32 {

namespace {

bool interactiveDesktop() {
    HWINSTA station = GetProcessWindowStation();
    USEROBJECTFLAGS flags = {};
    DWORD needed = 0;
    if (!station || !GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, &needed))
        return false; // unknown: never risk a box nobody can see
    return (flags.dwFlags & WSF_VISIBLE) != 0;
}

void showBox(const char *text, const char *caption) {
    MessageBoxA(nullptr, text, caption, MB_OK);
}

std::wstring wide(const char *text) {
    // The length -1 makes the count include the terminator: "abc" gives 4, and the final resize
    // cuts the string back to 3.
    int size = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    if (size <= 0)
        return std::wstring();
    std::wstring out(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text, -1, out.data(), size);
    out.resize(static_cast<size_t>(size) - 1);
    return out;
}

bool sendToConsole(const char *text, const char *caption) {
    DWORD session = WTSGetActiveConsoleSessionId();
    // This value means that no session is attached to the console just now.
    if (session == 0xFFFFFFFFu)
        return false;
    try {
        std::wstring title = wide(caption);
        std::wstring message = wide(text);
        DWORD response = 0;
        // The lengths are in bytes, hence the factor sizeof(wchar_t). The final FALSE means no
        // waiting, so response holds no user's answer.
        return WTSSendMessageW(WTS_CURRENT_SERVER_HANDLE, session, title.data(),
                               static_cast<DWORD>(title.size() * sizeof(wchar_t)), message.data(),
                               static_cast<DWORD>(message.size() * sizeof(wchar_t)), MB_OK, 0,
                               &response, FALSE) != 0;
    } catch (...) {
        // Building the wide strings can throw; false sends showMessage on to the debug output
        // instead.
        return false;
    }
}

void debugOutput(const char *line) {
    OutputDebugStringA(line);
}

constexpr MessageServices kSystem = {interactiveDesktop, showBox, sendToConsole, debugOutput};
// Only the pointer is kept, so an installed table must outlive its time in force.
std::atomic<const MessageServices *> inForce{&kSystem};

} // namespace

const MessageServices &systemMessageServices() {
    return kSystem;
}

const MessageServices *installMessageServices(const MessageServices *services) {
    // The exchange swaps in one atomic step and yields the previous table, which a caller can
    // install again to restore it.
    return inForce.exchange(services ? services : &kSystem);
}

void showMessage(const MessageServices &services, const char *text, const char *caption) {
    const char *shownText = text ? text : "";
    const char *shownCaption = caption ? caption : "Error"; // the box's own default
    if (services.interactiveDesktop()) {
        // The box gets the caller's own pointers, since MessageBoxA itself handles a null caption;
        // the other two routes need the substitutes.
        services.showBox(text, caption);
        return;
    }
    if (services.sendToConsole(shownText, shownCaption))
        return;
    try {
        std::string line = std::string(shownCaption) + ": " + shownText + "\n";
        services.debugOutput(line.c_str());
    } catch (...) {
        // If joining the line runs out of memory, the text alone still goes out, as it needs no
        // allocation.
        services.debugOutput(shownText);
    }
}

void messageBox(const char *text, const char *caption) {
    // One load serves the whole message, so a swap meanwhile cannot mix two tables.
    showMessage(*inForce.load(), text, caption);
}

} // namespace plat::win32
