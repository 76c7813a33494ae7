#include "records/text.h"

#include "platform.h"

#include <atomic>
#include <cstring>

namespace {

bool IsSplitPoint(char c) {
#ifdef _WIN32
    return c == '\\' || c == '/' || c == ':';
#else
    return c == plat::kPathSeparator;
#endif
}

// Whether AfterLast must walk: asked of the platform once a process (0 not
// asked yet, 1 no, 2 yes). Threads that ask at once all get the same answer.
std::atomic<int> separatorsTrail{0};

bool WalkForSeparators() {
    int known = separatorsTrail.load(std::memory_order_relaxed);
    if (known == 0) {
        known = SeparatorsCanTrail() ? 2 : 1;
        separatorsTrail.store(known, std::memory_order_relaxed);
    }
    return known == 2;
}

// Returns the position after the last character of path for which isSplit
// holds. Where a separator can be the trail byte of a double-byte character
// the path is walked character by character, so that such a byte never
// counts as one; elsewhere every separator byte is a character of its own,
// and the last one is searched for.
template <typename Predicate>
const char *AfterLast(const char *path, Predicate isSplit) {
    const char *start = path;
    if (!WalkForSeparators()) {
        for (const char *p = path; *p != '\0'; ++p) {
            if (isSplit(*p))
                start = p + 1;
        }
        return start;
    }
    for (const char *p = path; *p != '\0';) {
        const char *next = plat::charNext(p);
        if (next == p)
            break;
        if (next == p + 1 && isSplit(*p))
            start = next;
        p = next;
    }
    return start;
}

} // namespace

int CopyText(char *out, uint32_t size, const char *src) {
    if (!out || size == 0)
        return 0;
    // The count stops at size, so length == size means the terminator would not fit: with size 4,
    // "abc" is copied and "abcd" refused. A null src counts as empty text.
    uint32_t length = src ? TextLength(src, size) : 0;
    if (length >= size) {
        out[0] = '\0';
        return 0;
    }
    if (length != 0)
        std::memmove(out, src, length);
    out[length] = '\0';
    return 1;
}

int AppendText(char *out, uint32_t size, const char *src) {
    if (!out || size == 0)
        return 0;
    uint32_t used = TextLength(out, size);
    if (used >= size)
        return 0; // out holds no terminated text
    // The room includes the terminator's byte: size 8 holding "abc" leaves 5, so at most 4 more
    // characters fit.
    uint32_t room = size - used;
    uint32_t length = src ? TextLength(src, room) : 0;
    if (length >= room)
        return 0;
    if (length != 0)
        std::memmove(out + used, src, length);
    out[used + length] = '\0';
    return 1;
}

int AppendDecimal(char *out, uint32_t size, uint32_t value) {
    char digits[kDecimalDigits + 1];
    digits[DecimalDigits(digits, value)] = '\0';
    return AppendText(out, size, digits);
}

uint32_t DecimalDigits(char *out, uint32_t value) {
    char reversed[kDecimalDigits];
    uint32_t count = 0;
    // The body runs once even for 0, which gives the single digit "0". Digits come out lowest
    // first, 305 as 5, 0, 3, and are turned round below.
    do {
        reversed[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (uint32_t i = 0; i < count; ++i)
        out[i] = reversed[count - 1 - i];
    return count;
}

int CopyTextCut(char *out, uint32_t size, const char *src) {
    if (!out || size == 0)
        return 0;
    if (!src) {
        out[0] = '\0';
        return 1;
    }
    const char *p = src;
    while (*p != '\0') {
        const char *next = plat::charNext(p);
        if (next == p)
            break;
        // a character whose bytes run into a terminator is not a whole one
        bool whole = true;
        for (const char *q = p + 1; q < next && whole; ++q)
            whole = *q != '\0';
        if (!whole)
            break;
        // next - src is the length including this character; when it reaches size, no byte is left
        // for the terminator.
        if (static_cast<uint32_t>(next - src) >= size)
            break;
        p = next;
    }
    uint32_t length = static_cast<uint32_t>(p - src);
    if (length != 0)
        std::memmove(out, src, length);
    out[length] = '\0';
    return *p == '\0' ? 1 : 0;
}

bool SameLettersAnyCase(const char *text, const char *letters, uint32_t n) {
    auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    for (uint32_t i = 0; i < n; ++i) {
        if (upper(text[i]) != upper(letters[i]))
            return false;
    }
    return true;
}

uint32_t TextLength(const char *text, uint32_t limit) {
    if (!text)
        return 0;
    uint32_t length = 0;
    // The limit is tested before the byte is read, so nothing at or past it is touched.
    while (length < limit && text[length] != '\0')
        ++length;
    return length;
}

const char *LastPathComponent(const char *path) {
    if (!path)
        return nullptr;
    return AfterLast(path, [](char c) { return c == plat::kPathSeparator; });
}

bool SeparatorsCanTrail() {
    // A character of two bytes whose second is a separator: the platform
    // steps over both at once.
    static const char kSeparators[] = {'\\', '/', ':'};
    for (unsigned lead = 1; lead <= 0xFF; ++lead) {
        for (char separator : kSeparators) {
            const char text[3] = {static_cast<char>(lead), separator, '\0'};
            if (plat::charNext(text) == text + 2)
                return true;
        }
    }
    return false;
}

const char *FileNamePart(const char *path) {
    if (!path)
        return nullptr;
    return AfterLast(path, IsSplitPoint);
}
