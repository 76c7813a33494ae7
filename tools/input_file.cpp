#include "input_file.h"

#include "tool_error.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace kvtool {

namespace {

std::string Reason(int error) {
    return std::generic_category().message(error);
}

} // namespace

std::string FileTypeText(uint32_t mode) {
    switch (mode & S_IFMT) {
    case S_IFREG:
        return {};
    case S_IFDIR:
        return "a directory";
    case S_IFIFO:
        return "a FIFO (named pipe)";
    case S_IFCHR:
        return "a character device";
    case S_IFBLK:
        return "a block device";
    case S_IFSOCK:
        return "a socket";
    default:
        return "no regular file";
    }
}

std::string NotAFile(const std::string &path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        return errno == ENOENT ? "does not exist" : "cannot be read (" + Reason(errno) + ")";
    std::string type = FileTypeText(status.st_mode);
    return type.empty() ? type : "is " + type;
}

InputFile::InputFile(const std::string &path, const std::string &hint) : path_(path) {
    // O_NONBLOCK: the open of a FIFO without a writer returns at once, and
    // the type is told from the open file, not from a name that may change
    fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd_ < 0) {
        const int error = errno;
        if (error == ENOENT)
            throw ToolError(path + ": does not exist");
        throw ToolError(path + ": cannot be read (" + Reason(error) + ")");
    }
    struct stat status {};
    if (fstat(fd_, &status) != 0) {
        const int error = errno;
        ::close(fd_);
        throw ToolError(path + ": cannot be read (" + Reason(error) + ")");
    }
    if (std::string type = FileTypeText(status.st_mode); !type.empty()) {
        ::close(fd_);
        throw ToolError(path + ": is " + type + ", not a file" + (hint.empty() ? "" : "; " + hint));
    }
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
    size_ = static_cast<uint64_t>(status.st_size);
}

InputFile::~InputFile() {
    if (fd_ >= 0)
        ::close(fd_);
}

std::string InputFile::read(uint64_t offset, uint64_t limit) const {
    std::string bytes;
    char chunk[64 * 1024];
    while (bytes.size() < limit) {
        const size_t want =
            static_cast<size_t>(std::min<uint64_t>(sizeof chunk, limit - bytes.size()));
        ssize_t got = pread(fd_, chunk, want, static_cast<off_t>(offset + bytes.size()));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw ToolError(path_ + ": cannot be read (" + Reason(errno) + ")");
        if (got == 0)
            break;
        bytes.append(chunk, static_cast<size_t>(got));
    }
    return bytes;
}

} // namespace kvtool
