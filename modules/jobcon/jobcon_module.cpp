// The job control module of the example driver: turns each stored page into
// printer bytes and writes them through the operations of the job's output
// stream.
//
// Output framing. Every frame is
//
//     'K' 'V' 'J' kind   length (32-bit little-endian)   payload (length bytes)
//
// with these kinds:
//
//     'O'  session opened      payload: the 1312-byte settings block received
//     'S'  settings changed    payload: the 1312-byte settings block received
//     'P'  page                payload: job id (4), third flag word (4), then the
//                              page data: the page file behind its 376-byte
//                              header, without its trailing 4 flag bytes
//     'B'  blank page          payload: job id (4), third flag word (4)
//     'E'  session closed      no payload
//
// Numbers are little-endian. Each page frame ('P', 'B') is written inside a
// stream block, and the block's end flushes it, so that a page leaves the
// buffer when it is done.
#include "kvspool/modules.h"
#include "kvspool/stream.h"

#include <atomic>
#include <cstdint>
#include <cstdio>

#ifndef _WIN32
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

constexpr uint32_t kSettingsSize = 1312;
constexpr long kPageHeaderSize = 376;
constexpr long kPageFlagsSize = 4;
constexpr uint32_t kSessionSlots = 64;
constexpr size_t kCopyPiece = 64 * 1024;

// A session is the stream it writes to. Its value names a slot; a slot that
// has been given to a later session no longer answers to the old value.
struct Slot {
    std::atomic<uint32_t> session{0};
    std::atomic<OutputStream *> stream{nullptr};
};
Slot slots[kSessionSlots];
std::atomic<uint32_t> lastSession{0};

uint32_t NewSession(OutputStream *stream) {
    uint32_t session = lastSession.fetch_add(1) + 1;
    if (session == 0)
        session = lastSession.fetch_add(1) + 1;
    Slot &slot = slots[session % kSessionSlots];
    slot.stream.store(stream);
    slot.session.store(session, std::memory_order_release);
    return session;
}

OutputStream *StreamOf(uint32_t session) {
    if (session == 0)
        return nullptr;
    Slot &slot = slots[session % kSessionSlots];
    if (slot.session.load(std::memory_order_acquire) != session)
        return nullptr;
    return slot.stream.load();
}

void EndSession(uint32_t session) {
    if (session == 0)
        return;
    Slot &slot = slots[session % kSessionSlots];
    uint32_t expected = session;
    slot.session.compare_exchange_strong(expected, 0);
}

bool Write(OutputStream *stream, const void *bytes, uint32_t n) {
    return stream->write(stream, bytes, n) == 1;
}

bool WriteFrameHead(OutputStream *stream, char kind, uint32_t length) {
    const uint8_t head[8] = {'K',
                             'V',
                             'J',
                             static_cast<uint8_t>(kind),
                             static_cast<uint8_t>(length),
                             static_cast<uint8_t>(length >> 8),
                             static_cast<uint8_t>(length >> 16),
                             static_cast<uint8_t>(length >> 24)};
    return Write(stream, head, sizeof head);
}

bool WriteSettingsFrame(OutputStream *stream, char kind, const uint8_t *settings) {
    return settings && WriteFrameHead(stream, kind, kSettingsSize) &&
           Write(stream, settings, kSettingsSize);
}

bool WriteWord(OutputStream *stream, uint32_t value) {
    const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                              static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    return Write(stream, bytes, sizeof bytes);
}

// A page file read by its path: its size, and its bytes from an offset on.
// On POSIX an open, one fstat and one pread a piece; elsewhere stdio, whose
// size is a seek to the end.
class PageFile {
public:
#ifndef _WIN32
    explicit PageFile(const char *path) : fd_(open(path, O_RDONLY | O_CLOEXEC)) {}
    ~PageFile() {
        if (fd_ >= 0)
            close(fd_);
    }
    bool isOpen() const {
        return fd_ >= 0;
    }
    long size() const {
        struct stat st {};
        return fstat(fd_, &st) == 0 ? static_cast<long>(st.st_size) : -1;
    }
    // The bytes read: count unless the file ends first or a read fails.
    size_t readAt(long offset, uint8_t *buffer, size_t count) const {
        size_t done = 0;
        while (done < count) {
            ssize_t n = pread(fd_, buffer + done, count - done, static_cast<off_t>(offset) + done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        return done;
    }

private:
    int fd_;
#else
    explicit PageFile(const char *path) : file_(std::fopen(path, "rb")) {}
    ~PageFile() {
        if (file_)
            std::fclose(file_);
    }
    bool isOpen() const {
        return file_ != nullptr;
    }
    long size() const {
        return std::fseek(file_, 0, SEEK_END) == 0 ? std::ftell(file_) : -1;
    }
    size_t readAt(long offset, uint8_t *buffer, size_t count) const {
        if (std::fseek(file_, offset, SEEK_SET) != 0)
            return 0;
        return std::fread(buffer, 1, count, file_);
    }

private:
    std::FILE *file_;
#endif
    PageFile(const PageFile &) = delete;
    PageFile &operator=(const PageFile &) = delete;
};

// The page data of a page file, or -1 when it cannot be read.
long PageDataLength(const PageFile &file) {
    long size = file.size();
    if (size < 0)
        return -1;
    long data = size - kPageHeaderSize - kPageFlagsSize;
    return data > 0 ? data : 0;
}

bool CopyPageData(OutputStream *stream, const PageFile &file, long length) {
    // Pieces of the stream's capacity or more pass its buffer and reach the
    // sink as they are: large pieces keep a page to a few reads and printer writes.
    uint8_t buffer[kCopyPiece];
    for (long at = kPageHeaderSize; length > 0;) {
        size_t want =
            length < static_cast<long>(sizeof buffer) ? static_cast<size_t>(length) : sizeof buffer;
        size_t got = file.readAt(at, buffer, want);
        if (got != want || !Write(stream, buffer, static_cast<uint32_t>(got)))
            return false;
        at += static_cast<long>(got);
        length -= static_cast<long>(got);
    }
    return true;
}

bool WritePage(OutputStream *stream, const char *pagePath, const uint32_t *jobIdAndFlags) {
    const uint32_t jobId = jobIdAndFlags ? jobIdAndFlags[0] : 0;
    const uint32_t flags = jobIdAndFlags ? jobIdAndFlags[1] : 0;
    if (!pagePath)
        return WriteFrameHead(stream, 'B', 8) && WriteWord(stream, jobId) &&
               WriteWord(stream, flags);
    PageFile file(pagePath);
    if (!file.isOpen())
        return false;
    long length = PageDataLength(file);
    return length >= 0 && static_cast<uint64_t>(length) <= UINT32_MAX - 8u &&
           WriteFrameHead(stream, 'P', static_cast<uint32_t>(length) + 8) &&
           WriteWord(stream, jobId) && WriteWord(stream, flags) &&
           CopyPageData(stream, file, length);
}

} // namespace

extern "C" {

// Opens a session on the stream with the settings block.
KV_MODULE_EXPORT uint32_t KV_CALL KvOrdinal1(const uint8_t *settings, uint32_t,
                                             OutputStream *stream, uint32_t, uint32_t) {
    if (!stream || !WriteSettingsFrame(stream, 'O', settings))
        return 0;
    return NewSession(stream);
}

// Closes a session.
KV_MODULE_EXPORT uint32_t KV_CALL KvOrdinal2(uint32_t session) {
    if (OutputStream *stream = StreamOf(session))
        WriteFrameHead(stream, 'E', 0);
    EndSession(session);
    return 1;
}

KV_MODULE_EXPORT uint32_t KV_CALL KvOrdinal3(void) {
    return 0;
}

// Prints one page (a null path is a blank page). 0 refuses it.
KV_MODULE_EXPORT uint32_t KV_CALL KvOrdinal4(uint32_t session, const char *pagePath, uint32_t,
                                             uint32_t, const uint32_t *jobIdAndFlags) {
    OutputStream *stream = StreamOf(session);
    if (!stream || stream->beginBlock(stream) != 1)
        return 0;
    bool written = WritePage(stream, pagePath, jobIdAndFlags);
    bool flushed = stream->endBlock(stream) == 1;
    return written && flushed ? 1 : 0;
}

// Changes the settings within the session; a session on another stream is
// closed and a new one opened there.
KV_MODULE_EXPORT uint32_t KV_CALL KvOrdinal5(uint32_t session, const uint8_t *settings, uint32_t,
                                             OutputStream *stream, uint32_t, uint32_t) {
    OutputStream *current = StreamOf(session);
    if (current && current == stream)
        return WriteSettingsFrame(stream, 'S', settings) ? session : 0;
    KvOrdinal2(session);
    return KvOrdinal1(settings, 0, stream, 0, 0);
}

} // extern "C"
