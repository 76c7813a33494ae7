#include "config/driver_root.h"

#include "records/output_wake.h"
#include "records/text.h"

#include <cstring>

namespace {

struct Component {
    const char *start;
    uint32_t length;
};

// A path taken apart: its components after the start that makes it
// absolute. A UNC path's server and share are its first two components.
struct SplitPath {
    static constexpr uint32_t kMaxComponents = plat::kMaxPath / 2 + 1;
    Component components[kMaxComponents];
    uint32_t count = 0;
    char drive = 0; // the drive letter of "X:\", else 0
    bool unc = false;
};

bool IsSeparator(char c, PathRules rules) {
    return c == '/' || (rules == PathRules::Windows && c == '\\');
}

bool IsDriveLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool Is(const Component &c, const char *text) {
    const size_t length = std::strlen(text);
    return c.length == length && std::memcmp(c.start, text, length) == 0;
}

// The byte that starts the component's last character.
char LastCharacter(const Component &c) {
    const char *last = c.start;
    for (const char *p = c.start; p < c.start + c.length;) {
        last = p;
        const char *next = plat::charNext(p);
        p = next > p ? next : p + 1;
    }
    return *last;
}

bool ComponentAcceptable(const Component &c, PathRules rules) {
    if (c.length == 0 || Is(c, ".") || Is(c, ".."))
        return false;
    if (rules == PathRules::Windows) {
        const char last = LastCharacter(c);
        if (last == '.' || last == ' ')
            return false;
    }
    return true;
}

// Whether Windows takes the name for one of its devices, which it finds in
// every directory: the part before the first dot, without trailing blanks,
// is CON, PRN, AUX, NUL, COM0 to COM9, LPT0 to LPT9, CONIN$ or CONOUT$ in
// any case. Opening one is no file's open (COM1 may block the caller), so
// the name is refused under both rule sets.
bool IsDeviceName(const Component &c) {
    uint32_t length = 0;
    while (length < c.length && c.start[length] != '.')
        ++length;
    while (length > 0 && c.start[length - 1] == ' ')
        --length;
    static constexpr const char *kNames[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (const char *name : kNames) {
        if (std::strlen(name) == length && SameLettersAnyCase(c.start, name, length))
            return true;
    }
    return length == 4 &&
           (SameLettersAnyCase(c.start, "COM", 3) || SameLettersAnyCase(c.start, "LPT", 3)) &&
           c.start[3] >= '0' && c.start[3] <= '9';
}

// Calls visit(component) for each part of text (length bytes) between its
// separators, stepping over whole characters so that a trail byte is never
// taken for a separator. False when visit refuses a component or, under
// Windows rules, at a ':' (a drive makes any part absolute there). A text
// ending in a separator ends in an empty component.
template <class Visit>
bool ForEachComponent(const char *text, uint32_t length, PathRules rules, Visit visit) {
    const char *end = text + length;
    const char *start = text;
    for (const char *p = text;;) {
        if (p >= end || IsSeparator(*p, rules)) {
            if (!visit(Component{start, static_cast<uint32_t>(p - start)}))
                return false;
            if (p >= end)
                return true;
            start = ++p;
            continue;
        }
        if (rules == PathRules::Windows && *p == ':')
            return false;
        const char *next = plat::charNext(p);
        p = next > p ? next : p + 1;
    }
}

// The components of text into out; fails for one the rules refuse and for
// too many.
bool SplitComponents(const char *text, uint32_t length, PathRules rules, SplitPath &out) {
    return ForEachComponent(text, length, rules, [&](const Component &c) {
        if (out.count == SplitPath::kMaxComponents || !ComponentAcceptable(c, rules))
            return false;
        out.components[out.count++] = c;
        return true;
    });
}

// Takes an absolute path apart. allowBare: the path may end right after its
// start ("/", "C:\", "\\server\share"), as a root may.
bool Split(const char *path, uint32_t length, PathRules rules, bool allowBare, SplitPath &out) {
    if (length == 0)
        return false;
    if (rules == PathRules::Posix) {
        if (path[0] != '/')
            return false;
        if (length == 1)
            return allowBare;
        return SplitComponents(path + 1, length - 1, rules, out);
    }
    if (length >= 3 && IsDriveLetter(path[0]) && path[1] == ':' && IsSeparator(path[2], rules)) {
        out.drive = path[0];
        if (length == 3)
            return allowBare;
        return SplitComponents(path + 3, length - 3, rules, out);
    }
    if (length >= 2 && IsSeparator(path[0], rules) && IsSeparator(path[1], rules)) {
        out.unc = true;
        // "\\?\" and "\\.\" fail here: "?" is checked below, "." by the split
        if (!SplitComponents(path + 2, length - 2, rules, out) || out.count < 2)
            return false;
        if (Is(out.components[0], "?"))
            return false;
        return out.count > 2 || allowBare;
    }
    return false;
}

bool SameComponent(const Component &a, const Component &b, PathRules rules) {
    if (rules == PathRules::Posix)
        return a.length == b.length && std::memcmp(a.start, b.start, a.length) == 0;
    return plat::sameFileName(a.start, a.length, b.start, b.length) != 0;
}

thread_local JobContext *reportingJob = nullptr;

} // namespace

bool PathInsideRoot(const char *root, const char *path, PathRules rules) {
    if (!root || !path)
        return false;
    const uint32_t pathLength = TextLength(path, plat::kMaxPath);
    uint32_t rootLength = TextLength(root, plat::kMaxPath);
    if (pathLength >= plat::kMaxPath || rootLength >= plat::kMaxPath)
        return false;
    // the root without its trailing separators, keeping the one of "/" or "X:\"
    const uint32_t keep = rules == PathRules::Windows && rootLength >= 3 && root[1] == ':' ? 3 : 1;
    while (rootLength > keep && IsSeparator(root[rootLength - 1], rules))
        --rootLength;
    SplitPath rootParts, pathParts;
    if (!Split(root, rootLength, rules, true, rootParts) ||
        !Split(path, pathLength, rules, false, pathParts))
        return false;
    if (rootParts.unc != pathParts.unc || pathParts.count <= rootParts.count ||
        IsDeviceName(pathParts.components[pathParts.count - 1]))
        return false;
    if (rootParts.drive != 0) {
        const char a = rootParts.drive, b = pathParts.drive;
        if (!plat::sameFileName(&a, 1, &b, 1))
            return false;
    } else if (pathParts.drive != 0) {
        return false;
    }
    for (uint32_t i = 0; i < rootParts.count; ++i) {
        if (!SameComponent(rootParts.components[i], pathParts.components[i], rules))
            return false;
    }
    return true;
}

bool RelativeNameAcceptable(const char *name, PathRules rules) {
    if (!name)
        return false;
    const uint32_t length = TextLength(name, plat::kMaxPath);
    if (length >= plat::kMaxPath || (length > 0 && IsSeparator(name[0], rules)))
        return false;
    return ForEachComponent(name, length, rules, [](const Component &c) { return !Is(c, ".."); });
}

bool InsideDriverDirectory(const char *path) {
    char root[plat::kMaxPath] = {};
    const uint32_t length = plat::getDriverDirectory(root, sizeof root);
    if (length == 0 || length >= sizeof root)
        return false;
    return PathInsideRoot(root, path);
}

void RefuseDriverPath(const char *path) {
    JobContext *job = reportingJob;
    if (!job)
        return;
    MarkJobFailed(*job);
    if (!job->jobFlags2.setFirst(kDriverPathRefused))
        return;
    char text[plat::kMaxPath + 96] = {};
    CopyText(text, sizeof text, "Refused the driver file \"");
    CopyTextCut(text + TextLength(text, sizeof text), sizeof text - TextLength(text, sizeof text),
                path ? path : "");
    AppendText(text, sizeof text, "\": it is not in the printer-driver directory.");
    plat::messageBox(text, "KORVA");
}

DriverPathScope::DriverPathScope(JobContext &job) : previous_(reportingJob) {
    reportingJob = &job;
}

DriverPathScope::~DriverPathScope() {
    reportingJob = previous_;
}
