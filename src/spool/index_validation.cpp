#include "spool/index_validation.h"

#include "records/global_block.h"
#include "records/index_entry.h"
#include "records/open_handle.h"
#include "records/page_header.h"
#include "records/spool_name.h"
#include "records/text.h"
#include "spool/spool_file.h"
#include "spool/temp_dir.h"

#include <algorithm>
#include <cstring>

namespace {

// A type the writers never produce but the walk knows: a type byte and a
// 32-bit count, like the repeat-job entry.
constexpr uint8_t kEntryCount4 = 0x04;

// The path of a file an index entry names, in the job's temp directory.
bool EntryPath(const JobContext &job, const IndexEntryView &entry, char (&path)[plat::kMaxPath]) {
    return IsBareSpoolName(entry.name, entry.nameLength) && JoinPath(path, job.tempDir, entry.name);
}

// Whether the overlay source lies on a network location: on a drive the
// platform reports remote, or, without a drive, on a UNC path. On POSIX
// there are no drives: the directory of the source is asked about.
bool IsRemoteSource(const char *source) {
#ifdef _WIN32
    const bool drive =
        ((source[0] >= 'A' && source[0] <= 'Z') || (source[0] >= 'a' && source[0] <= 'z')) &&
        source[1] == ':';
    if (drive) {
        const char root[] = {source[0], ':', '\\', '\0'};
        return plat::getDriveType(root) == plat::kDriveRemote;
    }
    auto separator = [](char c) { return c == '\\' || c == '/'; };
    return separator(source[0]) && separator(source[1]);
#else
    char directory[plat::kMaxPath];
    if (!CopyText(directory, sizeof directory, source))
        return false;
    char *name = const_cast<char *>(LastPathComponent(directory));
    if (name == directory)
        return plat::getDriveType(".") == plat::kDriveRemote;
    *name = '\0'; // the directory keeps its separator
    return plat::getDriveType(directory) == plat::kDriveRemote;
#endif
}

// A remote overlay source is copied into a new spool-named file of the temp
// directory, which the remembered block then names. When the copy cannot be
// made, no page uses the overlay.
void CopyRemoteOverlay(JobContext &job, const char *source) {
    char local[plat::kMaxPath] = {};
    if (MakeTempFileName(job.tempDir, kSpoolFilePrefix, 0, local) == 0) {
        job.firstOverlaySwitch = 0;
        return;
    }
    OwnSpoolFile(job, local);
    if (!plat::copyFile(source, local, 0)) {
        DeleteSpoolFile(job, local);
        job.firstOverlaySwitch = 0;
        return;
    }
    CopyText(job.overlayCopyPath, sizeof job.overlayCopyPath, local);
    char *path = reinterpret_cast<char *>(job.firstOverlayBlock + kOverlayPathOffset);
    CopyText(path, kOverlayBlockSize - kOverlayPathOffset, local);
}

// The overlay values of the job come from the first page header the
// validation reads (zeros when it could not be read).
void TakeFirstHeader(JobContext &job, const PageHeader &header) {
    job.jobFlags.set(kFirstHeaderChecked);
    job.firstOverlaySwitch = header.overlaySwitch;
    std::memcpy(job.firstOverlayBlock, header.overlayBlock, kOverlayBlockSize);
    if (job.firstOverlaySwitch == 0)
        return;
    const char *source = reinterpret_cast<const char *>(header.overlayBlock + kOverlayPathOffset);
    const uint32_t room = kOverlayBlockSize - kOverlayPathOffset;
    // a path without its end, or one too long for a path, names nothing to copy
    const uint32_t length = TextLength(source, room);
    if (length == 0 || length >= room || length >= plat::kMaxPath)
        return;
    if (IsRemoteSource(source))
        CopyRemoteOverlay(job, source);
}

// The first page file of a group: it must open and hold a whole header.
int CheckPageFile(JobContext &job, const IndexEntryView &entry, PageHeader &header) {
    char path[plat::kMaxPath];
    if (!EntryPath(job, entry, path))
        return 0;
    plat::Handle file = plat::createFile(path, plat::kGenericRead, plat::kShareNone, nullptr,
                                         plat::kOpenExisting, plat::kFileAttributeTemporary);
    if (!IsOpen(file))
        return 0;
    uint32_t read = 0;
    const bool whole = plat::readFile(file, &header, sizeof header, &read) && read == sizeof header;
    plat::closeHandle(file);
    if (!whole)
        std::memset(&header, 0, sizeof header);
    if (!job.jobFlags.has(kFirstHeaderChecked))
        TakeFirstHeader(job, header);
    return whole ? 1 : 0;
}

int SettingsFileOpens(const JobContext &job, const IndexEntryView &entry) {
    char path[plat::kMaxPath];
    if (!EntryPath(job, entry, path))
        return 0;
    plat::Handle file = OpenSpoolFile(path, plat::kGenericRead, plat::kShareNone, nullptr,
                                      plat::kOpenExisting, plat::kFileAttributeTemporary, nullptr);
    if (!IsOpen(file))
        return 0;
    plat::closeHandle(file);
    return 1;
}

} // namespace

int ValidateIndex(JobContext &job, plat::Handle indexFile, uint32_t length) {
    SpoolView view(indexFile);
    GlobalBlock headerBlock(sizeof(PageHeader));
    if (!view || !headerBlock)
        return 0;
    PageHeader &header = *headerBlock.as<PageHeader>();
    const uint8_t *at = view.data();
    const uint8_t *const end = view.data() + std::min(length, view.size());
    int result = 1;
    while (at < end) {
        if (*at == kEntryCount4) {
            if (end - at < static_cast<ptrdiff_t>(kRepeatEntrySize))
                return 0;
            at += kRepeatEntrySize;
            continue;
        }
        IndexEntryView entry;
        if (!ReadIndexEntry(at, end, entry))
            return 0; // an entry cut short: nothing behind it can be read
        if (!entry.known) {
            result = 0;
            at += 1;
            continue;
        }
        switch (entry.type) {
        case kEntryPage:
        case kEntrySkipped:
            if (entry.nameLength == 0) {
                result = 0;
                at += entry.size;
                break;
            }
            result = CheckPageFile(job, entry, header);
            // only the first page of each group is examined
            at = static_cast<const uint8_t *>(std::memchr(at + 1, kEntryEndGroup, end - at - 1));
            if (!at)
                at = end;
            break;
        case kEntrySettings:
            if (!SettingsFileOpens(job, entry))
                result = 0;
            at += entry.size;
            break;
        default: // repeat job, end of group, end of job
            at += entry.size;
            break;
        }
    }
    return result;
}

int ValidateIndexes(JobContext &job) {
    const uint32_t first = job.indexLength.load(std::memory_order_acquire);
    if (first != 0 && !ValidateIndex(job, job.indexFile, first))
        return 0;
    const uint32_t second = job.index2Length.load(std::memory_order_acquire);
    if (second != 0 && !ValidateIndex(job, job.index2File, second))
        return 0;
    return 1;
}

void RemoveOverlayCopy(JobContext &job) {
    if (job.overlayCopyPath[0] == '\0')
        return;
    DeleteSpoolFile(job, job.overlayCopyPath);
    job.overlayCopyPath[0] = '\0';
}
