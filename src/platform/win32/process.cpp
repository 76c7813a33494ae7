// Starting a program: always by its full path (lpApplicationName), never
// through a search or a shell, with a command line that hands every token to
// the program unchanged. Handles are not inherited and the program is not
// waited for.
#include "backend.h"

#include <new>
#include <string>
#include <windows.h>

namespace plat::win32 {

namespace {

// The program name is split off by its own rule: everything up to the next
// quote, backslashes as they stand. A quote cannot be part of a Windows path.
bool appendProgram(std::string &line, const char *path) {
    for (const char *p = path; *p; ++p)
        if (*p == '"')
            return false;
    line += '"';
    line += path;
    line += '"';
    return true;
}

// Every other token by the rules of CommandLineToArgvW and the C runtime: a
// run of backslashes is literal unless a quote follows, then each backslash
// and the quote are escaped; the closing quote doubles the run before it.
void appendArgument(std::string &line, const char *token) {
    line += " \"";
    size_t backslashes = 0;
    for (const char *p = token; *p; ++p) {
        if (*p == '\\') {
            ++backslashes;
            continue;
        }
        if (*p == '"')
            line.append(backslashes * 2 + 1, '\\');
        else
            line.append(backslashes, '\\');
        backslashes = 0;
        line += *p;
    }
    line.append(backslashes * 2, '\\');
    line += '"';
}

} // namespace

int startProgram(const char *const *arguments, uint32_t count) {
    if (!arguments || count == 0 || !arguments[0] || !arguments[0][0]) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string line;
    try {
        if (!appendProgram(line, arguments[0])) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        for (uint32_t i = 1; i < count; ++i) {
            if (!arguments[i]) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return 0;
            }
            appendArgument(line, arguments[i]);
        }
    } catch (const std::bad_alloc &) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }

    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOWNORMAL;
    PROCESS_INFORMATION started = {};
    if (!CreateProcessA(arguments[0], line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &started))
        return 0;
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    return 1;
}

} // namespace plat::win32
