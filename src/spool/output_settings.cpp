#include "spool/output_settings.h"

#include "records/settings_lock.h"
#include "records/spool_name.h"
#include "records/text.h"

#include <cstring>

static_assert(kSpoolNameLimit == 32, "a record's name field holds a bare spool file name");

// Blanked slots still take part in the search but cannot match, because the callers refuse an
// empty name. With 5 slots and the hint at 3 the order is 3, 4, 2, 1, 0.
int32_t OutputSettingsTable::indexOf(const char *name) {
    const uint32_t used = entries_.count();
    if (used == 0)
        return -1;
    // Outward from the last hit: forward jobs look up the newest records,
    // reverse jobs walk back through them.
    const uint32_t start = hint_ < used ? hint_ : used - 1;
    for (uint32_t step = 0; step < used; ++step) {
        const uint32_t ahead = start + step;
        if (ahead < used && std::strncmp(entries_[ahead].name, name, kSpoolNameLimit) == 0)
            return static_cast<int32_t>(hint_ = ahead);
        if (step <= start && std::strncmp(entries_[start - step].name, name, kSpoolNameLimit) == 0)
            return static_cast<int32_t>(hint_ = start - step);
    }
    return -1;
}

// Moves the live records down in their old order, so neighbours stay close to the hint. It runs
// when fewer than half the slots are live: 2 of 5 compacts, 3 of 5 does not.
void OutputSettingsTable::compact() {
    uint32_t kept = 0;
    for (uint32_t i = 0; i < entries_.count(); ++i)
        if (entries_[i].name[0] != '\0')
            entries_[kept++] = entries_[i];
    entries_.truncate(kept);
    hint_ = kept == 0 ? 0 : kept - 1;
}

bool OutputSettingsTable::add(const char *name, const OutputSettings &settings) {
    if (!name || name[0] == '\0')
        return false;
    // A name already present is overwritten in place, so it never has two records and one removal
    // is enough.
    if (int32_t at = indexOf(name); at >= 0) {
        entries_[at].settings = settings;
        return true;
    }
    // removed records make room before the table grows
    if (live_ * 2 < entries_.count())
        compact();
    Entry entry{};
    if (!CopyText(entry.name, sizeof entry.name, name))
        return false;
    entry.settings = settings;
    if (!entries_.push(entry))
        return false;
    hint_ = entries_.count() - 1;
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
    // The slot stays, so the indexes of the other records and the hint remain valid.
    entries_[at].name[0] = '\0';
    if (--live_ == 0) {
        entries_.truncate(0);
        hint_ = 0;
    }
}

namespace {

// The switches of the settings in force, which the spooler side changes as it
// takes settings in.
OutputSettings SwitchesInForce(const JobContext &job) {
    OutputSettings settings{};
    settings.halvesExchanged = job.jobFlags2.has(kSheetHalvesExchanged);
    settings.booklet = job.jobFlags.has(kBooklet);
    settings.duplex = job.jobFlags.has(kDuplex);
    settings.firstPageOnly = job.jobFlags.has(kFirstPageOnly);
    settings.section = job.sectionNumber;
    return settings;
}

} // namespace

int NoteOutputSettings(JobContext &job, const char *name) {
    const OutputSettings settings = SwitchesInForce(job);
    LockScope lock(job.settingsLock);
    return job.outputSettings.add(name, settings) ? 1 : 0;
}

bool LookUpOutputSettings(JobContext &job, const char *name, OutputSettings &out) {
    LockScope lock(job.settingsLock);
    return job.outputSettings.find(name, out);
}

void ForgetOutputSettings(JobContext &job, const char *name) {
    LockScope lock(job.settingsLock);
    job.outputSettings.remove(name);
}
