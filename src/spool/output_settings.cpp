#include "spool/output_settings.h"

#include "config/text.h"
#include "records/settings_lock.h"
#include "spool/spool_name.h"

#include <cstring>

struct OutputSettingsTable::Entry {
    char name[kSpoolNameLimit]; // empty: removed
    OutputSettings settings;
};

namespace {
constexpr uint32_t kFirstCapacity = 8;
}

OutputSettingsTable::~OutputSettingsTable() {
    if (entries_)
        plat::globalFree(entries_);
}

int32_t OutputSettingsTable::indexOf(const char *name) {
    if (used_ == 0)
        return -1;
    // Outward from the last hit: forward jobs look up the newest records,
    // reverse jobs walk back through them.
    const uint32_t start = hint_ < used_ ? hint_ : used_ - 1;
    for (uint32_t step = 0; step < used_; ++step) {
        const uint32_t ahead = start + step;
        if (ahead < used_ && std::strncmp(entries_[ahead].name, name, kSpoolNameLimit) == 0)
            return static_cast<int32_t>(hint_ = ahead);
        if (step <= start && std::strncmp(entries_[start - step].name, name, kSpoolNameLimit) == 0)
            return static_cast<int32_t>(hint_ = start - step);
    }
    return -1;
}

void OutputSettingsTable::compact() {
    uint32_t kept = 0;
    for (uint32_t i = 0; i < used_; ++i)
        if (entries_[i].name[0] != '\0')
            entries_[kept++] = entries_[i];
    used_ = kept;
    hint_ = kept == 0 ? 0 : kept - 1;
}

bool OutputSettingsTable::add(const char *name, const OutputSettings &settings) {
    if (!name || name[0] == '\0')
        return false;
    if (int32_t at = indexOf(name); at >= 0) {
        entries_[at].settings = settings;
        return true;
    }
    if (used_ == capacity_ && live_ < used_)
        compact();
    if (used_ == capacity_) {
        const uint32_t capacity = capacity_ ? capacity_ * 2 : kFirstCapacity;
        auto *grown = static_cast<Entry *>(plat::globalAlloc(sizeof(Entry) * size_t{capacity}));
        if (!grown)
            return false;
        if (entries_) {
            std::memcpy(grown, entries_, sizeof(Entry) * size_t{used_});
            plat::globalFree(entries_);
        }
        entries_ = grown;
        capacity_ = capacity;
    }
    Entry &entry = entries_[used_];
    if (!CopyText(entry.name, sizeof entry.name, name))
        return false;
    entry.settings = settings;
    hint_ = used_++;
    ++live_;
    return true;
}

bool OutputSettingsTable::find(const char *name, OutputSettings &out) {
    if (!name || name[0] == '\0')
        return false;
    const int32_t at = indexOf(name);
    if (at < 0)
        return false;
    out = entries_[at].settings;
    return true;
}

void OutputSettingsTable::remove(const char *name) {
    if (!name || name[0] == '\0')
        return;
    const int32_t at = indexOf(name);
    if (at < 0)
        return;
    entries_[at].name[0] = '\0';
    --live_;
    if (live_ == 0)
        used_ = hint_ = 0;
}

OutputSettings CurrentOutputSettings(const JobContext &job) {
    OutputSettings settings{};
    settings.halvesExchanged = job.jobFlags2.has(kSheetHalvesExchanged);
    settings.booklet = job.jobFlags.has(kBooklet);
    settings.duplex = job.jobFlags.has(kDuplex);
    settings.firstPageOnly = job.jobFlags.has(kFirstPageOnly);
    return settings;
}

int NoteOutputSettings(JobContext &job, const char *name) {
    const OutputSettings settings = CurrentOutputSettings(job);
    LockScope lock(job.settingsLock);
    return job.outputSettings.add(name, settings) ? 1 : 0;
}

OutputSettings LookUpOutputSettings(JobContext &job, const char *name) {
    OutputSettings settings{};
    {
        LockScope lock(job.settingsLock);
        if (job.outputSettings.find(name, settings))
            return settings;
    }
    return CurrentOutputSettings(job);
}

void ForgetOutputSettings(JobContext &job, const char *name) {
    LockScope lock(job.settingsLock);
    job.outputSettings.remove(name);
}
