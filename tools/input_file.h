// The files the command reads: opened without blocking, so that a FIFO
// without a writer or a device never holds the command, and refused at once
// when they are no regular file, saying what they are.
#pragma once

#include <cstdint>
#include <string>

namespace kvtool {

// What a file of this mode is, for a message: "a FIFO (named pipe)", "a
// directory", "a character device", ...; empty for a regular file.
std::string FileTypeText(uint32_t mode);

// What keeps path from being read as a file: "is a FIFO (named pipe)",
// "is a directory", "does not exist"; empty for a regular file (or a link
// to one). Nothing is opened.
std::string NotAFile(const std::string &path);

// A regular file open for reading. Throws ToolError "PATH: does not exist",
// "PATH: cannot be read (Permission denied)", or "PATH: is a FIFO (named
// pipe), not a file; <hint>" (the hint says what the command reads instead).
class InputFile {
public:
    InputFile(const std::string &path, const std::string &hint);
    ~InputFile();
    InputFile(const InputFile &) = delete;
    InputFile &operator=(const InputFile &) = delete;

    uint64_t size() const { return size_; }
    // At most limit bytes from offset; fewer only at the end of the file.
    // Throws ToolError with the system's reason when a read fails.
    std::string read(uint64_t offset, uint64_t limit) const;

private:
    std::string path_;
    int fd_ = -1;
    uint64_t size_ = 0;
};

} // namespace kvtool
