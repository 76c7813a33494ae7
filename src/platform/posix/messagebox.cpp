// The one message box: nobody may be there to press OK, so the message goes
// to standard error and to the system log, as one line each.
#include "backend.h"

#include <cstdio>
#include <string>
#include <syslog.h>

namespace plat::posix {

namespace {

// Control characters would split the line or play tricks on a terminal.
void appendPrintable(std::string &line, const char *text) {
    for (; text && *text; ++text) {
        auto byte = static_cast<unsigned char>(*text);
        line.push_back(byte < 0x20 || byte == 0x7F ? ' ' : *text);
    }
}

} // namespace

void messageBox(const char *text, const char *caption) {
    std::string line;
    appendPrintable(line, caption ? caption : "Error"); // the platform's default caption
    line += ": ";
    appendPrintable(line, text);
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    syslog(LOG_USER | LOG_ERR, "%s", line.c_str());
}

} // namespace plat::posix
