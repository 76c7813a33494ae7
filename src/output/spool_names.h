// Names that page output reads back from page headers: a settings file name
// stands in a 40-byte field and must be a terminated bare spool file name
// within its first 32 bytes, or the page is damaged.
#pragma once

#include "records/spool_name.h"

#include <cstdint>

// A settings name as page output keeps it, with its terminator.
constexpr uint32_t kSettingsNameSize = kSpoolNameLimit;
