/*
 * Repaints one line on stderr as a job reports its pages, dropping reports that come too early or
 * too close together.
 */
#include "progress_line.h"

#include <cstdio>
#include <string>

namespace kvtool {

namespace {

std::string Mebibytes(uint64_t n) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(n) / (1024.0 * 1024.0));
    return text;
}

} // namespace

void ProgressLine::update(const RunProgress &p) {
    if (!enabled_)
        return;
    auto now = Clock::now();
    if (now - start_ < std::chrono::milliseconds(500) ||
        now - last_ < std::chrono::milliseconds(200))
        return;
    last_ = now;
    // The trailing blanks cover the end of a slightly longer line painted before.
    if (withBytes_)
        std::fprintf(stderr, "\r  page %u of %u, %s spooled, %s printed   ", p.page, p.pages,
                     Mebibytes(p.spooledBytes).c_str(), Mebibytes(printer_.bytesWritten()).c_str());
    else
        std::fprintf(stderr, "\r  page %u of %u spooled   ", p.page, p.pages);
    std::fflush(stderr);
    shown_ = true;
}

void ProgressLine::clear() {
    // A run that painted nothing gets no escape sequence, so the destructor can call this after an
    // explicit clear.
    if (shown_)
        std::fprintf(stderr, "\r\033[K");
    shown_ = false;
}

} // namespace kvtool
