#include "output/retired_settings.h"

#include "config/text.h"
#include "spool/output_settings.h"
#include "spool/spool_file.h"

#include <cstring>

namespace {
constexpr uint32_t kFirstCapacity = 16;
}

RetiredSettings::~RetiredSettings() {
    if (names_)
        plat::globalFree(names_);
}

void RetiredSettings::add(const char *name) {
    if (!name || name[0] == '\0')
        return;
    // a run of pages on the same settings names it once
    if (count_ != 0 && std::strncmp(names_[count_ - 1], name, kSettingsNameSize) == 0)
        return;
    if (count_ == capacity_) {
        uint32_t capacity = capacity_ ? capacity_ * 2 : kFirstCapacity;
        auto *grown = static_cast<char(*)[kSettingsNameSize]>(
            plat::globalAlloc(size_t{capacity} * kSettingsNameSize));
        if (!grown)
            return;
        if (names_) {
            std::memcpy(grown, names_, size_t{count_} * kSettingsNameSize);
            plat::globalFree(names_);
        }
        names_ = grown;
        capacity_ = capacity;
    }
    if (CopyText(names_[count_], kSettingsNameSize, name))
        ++count_;
}

void RetiredSettings::deleteAll(JobContext &job) {
    for (uint32_t i = 0; i < count_; ++i) {
        char path[plat::kMaxPath];
        if (JoinPath(path, job.tempDir, names_[i]))
            DeleteSpoolFile(job, path);
        ForgetOutputSettings(job, names_[i]);
    }
    count_ = 0;
}
