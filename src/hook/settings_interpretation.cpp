#include "hook/settings_interpretation.h"

#include "config/driver_ini.h"
#include "config/error_report.h"
#include "config/form_module.h"
#include "config/form_parameters.h"
#include "config/loaded_module.h"
#include "config/resource_tables.h"
#include "records/byte_view.h"
#include "records/doc_settings.h"
#include "records/output_wake.h"
#include "records/page_header.h"
#include "records/text.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

namespace {

constexpr uint16_t kCopyModeSystem = 1;
constexpr uint16_t kLayoutTwoUp = 1;
constexpr uint16_t kLayoutBooklet = 2;
constexpr uint16_t kLayoutFourUp = 3;
constexpr uint16_t kReplayCodeForm = 2;

// A temp directory holds 65,535 names of a prefix. A job needs a few of its
// own besides its pages (the two indexes, the settings files in force and
// those the output side still reads, a settings entry's file, an overlay
// copy): a booklet signature may keep the rest, 65,520 pages (16,380 sheets).
constexpr uint32_t kTempNames = 0xFFFF;
constexpr uint32_t kJobOwnTempNames = 15;
constexpr uint32_t kMostSignaturePages = kTempNames - kJobOwnTempNames;

// Bit 0x1 of the page header template's flags: the last settings change
// before the next page only swapped the page dimensions.
void MarkOrientationChange(JobContext &job) {
    uint32_t flags;
    uint8_t *field = job.pageHeaderTemplate + offsetof(PageHeader, headerFlags);
    std::memcpy(&flags, field, sizeof flags);
    if (job.jobFlags.has(kOrientationOnlyChange))
        flags |= kHeaderOrientationOnly;
    else
        flags &= ~kHeaderOrientationOnly;
    std::memcpy(field, &flags, sizeof flags);
}

// Whether the system repeats the job for the copies or the printer makes them.
void InterpretCopies(JobContext &job, const DocSettings &settings) {
    if (settings.copyMode() == kCopyModeSystem &&
        !(settings.layoutByte() & DocSettings::kLayoutByteNoSystemCopies)) {
        job.jobFlags.set(kSystemCopies);
        // A copy count below one asks for the job once.
        if (job.copies < 1)
            job.copies = 1;
    } else {
        job.jobFlags.clear(kSystemCopies);
        job.copies = 1;
    }
}

// A settings text cut to its banner field with its NUL.
void CopySettingsText(char *out, uint32_t size, std::string_view text) {
    char bounded[DocSettings::kHeaderText2Size + 1] = {};
    std::memcpy(bounded, text.data(),
                text.size() < sizeof bounded - 1 ? text.size() : sizeof bounded - 1);
    CopyTextCut(out, size, bounded);
}

// The values the job header carries.
void TakeHeaderValues(JobContext &job, const DocSettings &settings) {
    BannerParameters &banner = job.bannerParameters;
    // The output thread changes the third flag word too.
    std::atomic_ref<uint32_t> thirdFlags(banner.thirdFlags);
    // The job control module reads the word while it prints: it is written
    // only when a bit really changes.
    const uint32_t flags = thirdFlags.load(std::memory_order_relaxed);
    if ((settings.optionBits() & DocSettings::kOptionHeaderBit) && !(flags & kBannerHeaderBit))
        thirdFlags.fetch_or(kBannerHeaderBit);
    banner.settingsValue = settings.headerValue();
    CopySettingsText(banner.settingsText1, sizeof banner.settingsText1, settings.headerText1());
    CopySettingsText(banner.settingsText2, sizeof banner.settingsText2, settings.headerText2());
    CopySettingsText(banner.settingsText3, sizeof banner.settingsText3, settings.headerText3());
    const bool booklet = (settings.bookletBits() & DocSettings::kBookletHeaderBit) != 0;
    if (booklet != ((flags & kBannerBookletBit) != 0)) {
        if (booklet)
            thirdFlags.fetch_or(kBannerBookletBit);
        else
            thirdFlags.fetch_and(~kBannerBookletBit);
    }
}

// Pages per sheet from the layout, and booklet order. A booklet's explicit
// signature size counts the sheets of a signature; a size of 0 gives no
// signature, so that no sheet arithmetic ever divides by 0.
void InterpretLayout(JobContext &job, const DocSettings &settings) {
    job.jobFlags.clear(kBooklet | kExplicitSignature);
    uint32_t pages = 1;
    if (settings.layoutFlags() & DocSettings::kLayoutOn) {
        switch (settings.layoutCode()) {
        case kLayoutTwoUp:
            pages = 2;
            break;
        case kLayoutBooklet:
            pages = 2;
            if ((settings.bookletBits() & DocSettings::kBookletExplicitSignature) &&
                settings.signatureSize() != 0) {
                pages = settings.signatureSize();
                job.jobFlags.set(kExplicitSignature);
            }
            job.jobFlags.set(kBooklet);
            job.bookletVariant = settings.bookletVariant();
            break;
        case kLayoutFourUp:
            pages = 4;
            break;
        default:
            break;
        }
    }
    // A duplex sheet holds the front and the back.
    if (job.jobFlags.has(kDuplex) && !job.jobFlags.has(kExplicitSignature))
        pages *= 2;
    job.pagesPerSheet = pages;
}

// The sheet-halves exchange of a duplex job, from the model's record in the
// resource module. A record too short to hold the flags byte counts as
// missing. Only duplex sheets have halves to exchange.
int InterpretSheetHalves(JobContext &job, const DocSettings &settings) {
    if (!job.jobFlags.has(kDuplex)) {
        job.jobFlags2.clear(kSheetHalvesExchanged);
        return 1;
    }
    plat::Module module = LoadResourceModule(settings.driverIniPath());
    if (module == nullptr) {
        ReportJobError(job, kErrorNotAvailable);
        return 0;
    }
    uint8_t *record = LoadResourceCopy(module, settings.modelId(), kModelResourceType);
    ResourceView model(record);
    int found = model.holds(kModelFlags, 1);
    if (found)
        job.jobFlags2.assign(kSheetHalvesExchanged,
                             (model.byte(kModelFlags) & kModelFlagExchangeHalves) != 0);
    FreeResourceCopy(record);
    FreeModule(module);
    if (!found)
        ReportJobError(job, kErrorNotAvailable);
    return found;
}

// The pages of an explicit booklet signature stay in their temp files until
// the signature is complete: one larger than the temp-name space can hold
// could never be printed.
bool SignatureFits(const JobContext &job) {
    return !job.jobFlags.has(kExplicitSignature) ||
           4ull * job.pagesPerSheet.load(std::memory_order_relaxed) <= kMostSignaturePages;
}

// The code of a failure that has been reported where it happened.
constexpr uint32_t kReportedAlready = 0;

// Marks the job failed after reporting code.
int FailJob(JobContext &job, uint32_t code) {
    if (code != kReportedAlready)
        ReportJobError(job, code);
    MarkJobFailed(job);
    return 0;
}

struct GlobalRelease {
    void operator()(char *block) const { plat::globalFree(block); }
};

// Opens the replay file the form module named and moves to the offset its
// first four bytes give, from where the job's output goes into it. A file
// too short to hold the whole offset has none. Whoever could write the
// module's directory could have put a link there, or a device or a pipe:
// only a regular file of that name is opened.
plat::Handle OpenReplayFile(const char *path) {
    plat::Handle file = plat::createFile(
        path, plat::kGenericRead | plat::kGenericWrite, plat::kShareNone, nullptr,
        plat::kOpenExisting, plat::kFileAttributeNormal | plat::kFileFlagRegularFileOnly);
    if (file == plat::kInvalidHandle)
        return file;
    uint8_t bytes[4] = {};
    uint32_t read = 0;
    if (plat::readFile(file, bytes, sizeof bytes, &read) && read == sizeof bytes) {
        const uint32_t offset = LittleEndian32(bytes);
        // The move takes a signed distance: an offset beyond it cannot be reached.
        if (offset <= static_cast<uint32_t>(INT32_MAX) &&
            plat::setFilePointer(file, static_cast<int32_t>(offset), plat::kFileBegin) == offset)
            return file;
    }
    plat::closeHandle(file);
    return plat::kInvalidHandle;
}

// The switch of a form-replay job from the printer to the replay file that
// the form module supplies.
int EnterFormReplay(JobContext &job, const DocSettings &settings) {
    std::unique_ptr<char, GlobalRelease> modulePath(
        static_cast<char *>(plat::globalAlloc(plat::kMaxPath)));
    if (!modulePath)
        return FailJob(job, kErrorNoMemory);
    LoadedModule module(LoadFormModule(settings.driverIniPath(), modulePath.get()));
    if (!module)
        return FailJob(job, kErrorNotAvailable);
    FormParameters form{};
    if (!ComputeFormParameters(job, &form, job.settingsInForce))
        return FailJob(job, kReportedAlready);
    BannerParameters &banner = job.bannerParameters;
    switch (OpenFormReplayFile(module.get(), &form, banner.documentName, settings.replayFormValue(),
                               banner.replayPath)) {
    case kFormOpened:
        break;
    case kFormNoEntry:
        return FailJob(job, kErrorNotAvailable);
    default:
        return FailJob(job, kErrorFormRefused);
    }
    module.reset();
    plat::Handle replay = OpenReplayFile(banner.replayPath);
    if (replay == plat::kInvalidHandle)
        return FailJob(job, kErrorNotAvailable);
    job.printerHandle = replay;
    job.jobFlags.clear(kSystemCopies | kReverseOrder);
    job.jobFlags.set(kFormReplay);
    job.copies = 1;
    return 1;
}

} // namespace

int InterpretSettings(JobContext &job, const uint8_t *record, SettingsLevel level) {
    (void)record; // its block is the one in settingsInForce
    const DocSettings settings(job.settingsInForce);
    MarkOrientationChange(job);
    if (level == kSettingsDocument) {
        InterpretCopies(job, settings);
        job.jobFlags.assign(kDuplex, (settings.layoutFlags() & DocSettings::kLayoutDuplex) != 0);
        TakeHeaderValues(job, settings);
    }
    InterpretLayout(job, settings);
    if (!SignatureFits(job))
        return FailJob(job, kErrorTempFile);
    if (!InterpretSheetHalves(job, settings))
        return 0;
    job.jobFlags2.assign(kBlankPageTest,
                         (settings.extraFlags() & DocSettings::kExtraBlankPageTest) != 0);
    if (settings.replayCode() != kReplayCodeForm || job.jobFlags.has(kFormReplay))
        return 1;
    return EnterFormReplay(job, settings);
}
