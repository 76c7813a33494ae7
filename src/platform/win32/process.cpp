// Starting a program: always by its full path (lpApplicationName), never
// through a search or a shell, and with the command line the program expects
// to read: the tokens as they stand, separated by single blanks, only those
// that a reader would split or misread put in quotes. Handles are not
// inherited and the program is not waited for.
#include "process.h"

#include "backend.h"

#include <new>
#include <windows.h>

namespace plat::win32 {

namespace {

bool holdsAny(const char *text, const char *characters) {
    for (const char *p = text; *p; ++p)
        for (const char *c = characters; *c; ++c)
            if (*p == *c)
                return true;
    return false;
}

// The program name is split off by its own rule: up to the next blank, or up
// to the next quote after an opening one, backslashes as they stand.
bool appendProgram(std::string &line, const char *path) {
    if (holdsAny(path, "\""))
        return false;
    bool quoted = holdsAny(path, " \t");
    if (quoted)
        line += '"';
    line += path;
    if (quoted)
        line += '"';
    return true;
}

// Every other token by the rules of CommandLineToArgvW and the C runtime: a
// run of backslashes is literal unless a quote follows, then each backslash
// and the quote are escaped; the closing quote doubles the run before it.
void appendArgument(std::string &line, const char *token) {
    line += ' ';
    if (*token && !holdsAny(token, " \t\"")) {
        line += token;
        return;
    }
    line += '"';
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

bool composeCommandLine(const char *const *tokens, uint32_t count, std::string &line) {
    line.clear();
    if (!tokens || count == 0 || !tokens[0] || !appendProgram(line, tokens[0]))
        return false;
    for (uint32_t i = 1; i < count; ++i) {
        if (!tokens[i])
            return false;
        appendArgument(line, tokens[i]);
    }
    return true;
}

std::string programFile(const char *path) {
    std::string file(path);
    size_t name = file.find_last_of("\\/:");
    name = name == std::string::npos ? 0 : name + 1;
    if (file.find('.', name) == std::string::npos)
        file += ".exe";
    return file;
}

int startProgram(const char *const *arguments, uint32_t count) {
    if (!arguments || count == 0 || !arguments[0] || !arguments[0][0]) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string line;
    std::string file;
    try {
        if (!composeCommandLine(arguments, count, line)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        file = programFile(arguments[0]);
    } catch (const std::bad_alloc &) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }

    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOWNORMAL;
    PROCESS_INFORMATION started = {};
    // bInheritHandles FALSE: the program gets no handle of ours, and nothing
    // copies our open files even for a moment, so a start never keeps another
    // job's file open under its sharing (the posix backend needs spawners
    // for that). No fork, no inherited descriptors to close.
    if (!CreateProcessA(file.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &started))
        return 0;
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    return 1;
}

} // namespace plat::win32
