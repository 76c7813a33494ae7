// GetPrivateProfileStringA for one section and one key, with the rules the
// core relies on: section and key names match without regard to case, blanks
// around names and values do not count, one pair of quotes around a value is
// removed, and the default text stands for a file, section or key that is not
// there.
//
// Not provided: the enumerations that a null section or a null key ask for
// (the core never asks); such a call returns 0 with an empty result and
// ERROR_INVALID_PARAMETER. Where Windows differs between versions we take the
// reading of the first section of a name, a line without '=' is no key, and a
// file is read up to its first MiB. Only a regular file is read: a FIFO or a
// device at the path would block the job or never end.
#include "backend.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace plat::posix {

namespace {

constexpr size_t kMaxIniBytes = 1u << 20;

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

bool readFile(const char *path, std::string &contents) {
    // not blocking in the open: a FIFO without a writer would wait for one
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        failWithErrno(errno);
        return false;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        setLastError(kErrorAccessDenied);
        return false;
    }
    bool failed = false;
    try {
        const size_t size = static_cast<size_t>(status.st_size);
        contents.resize(size < kMaxIniBytes ? size : kMaxIniBytes);
        size_t got = 0;
        while (got < contents.size()) {
            const ssize_t n = ::read(fd, contents.data() + got, contents.size() - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                failed = n < 0;
                break;
            }
            got += static_cast<size_t>(n);
        }
        contents.resize(got);
    } catch (const std::bad_alloc &) {
        ::close(fd);
        setLastError(kErrorNotEnoughMemory);
        return false;
    }
    ::close(fd);
    if (failed) {
        setLastError(kErrorReadFault);
        return false;
    }
    return true;
}

// The value of key in the first section named section, or false.
bool findValue(std::string_view contents, std::string_view section, std::string_view key,
               std::string_view &value) {
    if (contents.substr(0, 3) == "\xEF\xBB\xBF")
        contents.remove_prefix(3);
    bool inSection = false;
    while (!contents.empty()) {
        size_t end = contents.find('\n');
        std::string_view line = trim(contents.substr(0, end));
        contents.remove_prefix(end == std::string_view::npos ? contents.size() : end + 1);
        if (line.empty() || line.front() == ';')
            continue;
        if (line.front() == '[') {
            if (inSection)
                return false; // the section ended without the key
            size_t close = line.find(']');
            inSection =
                sameName(trim(line.substr(1, close == line.npos ? line.npos : close - 1)), section);
            continue;
        }
        size_t equals = line.find('=');
        if (!inSection || equals == std::string_view::npos)
            continue;
        if (sameName(trim(line.substr(0, equals)), key)) {
            value = trim(line.substr(equals + 1));
            return true;
        }
    }
    return false;
}

std::string_view unquote(std::string_view value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}

uint32_t copyOut(std::string_view text, char *out, uint32_t size) {
    text = text.substr(0, text.find('\0'));
    size_t count = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(out, text.data(), count);
    out[count] = '\0';
    return static_cast<uint32_t>(count);
}

} // namespace

uint32_t getPrivateProfileString(const char *section, const char *key, const char *defaultText,
                                 char *out, uint32_t size, const char *file) {
    if (!out || size == 0)
        return 0;
    if (!section || !key || !file) {
        out[0] = '\0';
        setLastError(kErrorInvalidParameter);
        return 0;
    }
    std::string contents;
    if (readFile(file, contents)) {
        std::string_view value;
        if (findValue(contents, section, key, value))
            return copyOut(unquote(value), out, size);
        setLastError(kErrorFileNotFound);
    }
    // Windows drops the default's trailing blanks, not its leading ones.
    std::string_view fallback = defaultText ? defaultText : "";
    while (!fallback.empty() && fallback.back() == ' ')
        fallback.remove_suffix(1);
    return copyOut(fallback, out, size);
}

} // namespace plat::posix
