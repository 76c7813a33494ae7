#include "config/paper_geometry.h"

#include "config/error_report.h"
#include "config/loaded_module.h"
#include "records/doc_settings.h"
#include "records/settings_lock.h"

namespace {

constexpr uint32_t kTenthsPerInch = 254;

bool IsCustomPaper(uint16_t paperId) {
    return paperId == kCustomPaperId || paperId >= kFirstCustomPaperId;
}

// 0.01 inch to 0.1 mm, a half unit rounded up.
uint16_t HundredthsToTenths(uint16_t hundredths) {
    return static_cast<uint16_t>((hundredths * kTenthsPerInch + 50) / 100);
}

uint32_t DotsToTenths(uint32_t dots, uint32_t dotsPerInch) {
    return dots * kTenthsPerInch / dotsPerInch;
}

// A model record that the geometry can use: its margins lie inside it and
// both resolutions can be divided by.
bool UsableModel(const ResourceView &model) {
    return model.holds(kModelHorizontalResolution,
                       kModelMarginBottom + 2 - kModelHorizontalResolution) &&
           model.word(kModelHorizontalResolution) != 0 && model.word(kModelVerticalResolution) != 0;
}

int Unavailable(JobContext &job) {
    ReportJobError(job, kErrorNotAvailable);
    return 0;
}

} // namespace

namespace {

// A paper smaller than its margins has nothing printable, not a length
// that wraps round on 16 bits.
uint16_t PrintableLength(uint32_t length, uint32_t margins) {
    return static_cast<uint16_t>(length > margins ? length - margins : 0);
}

} // namespace

int ComputePaperGeometry(uint16_t paperId, JobContext &job, PaperGeometry *out, uint16_t modelId,
                         uint16_t unitKind, uint16_t customWidth, uint16_t customHeight) {
    if (!out)
        return 0;
    char iniPath[DocSettings::kDriverIniPathSize];
    CopyDriverIniPath(job, iniPath);
    LoadedModule module(LoadResourceModule(iniPath));
    if (!module)
        return Unavailable(job);
    HeldResource modelCopy(LoadResourceCopy(module.get(), modelId, kModelResourceType));
    ResourceView model(modelCopy.get());
    if (!modelCopy || !UsableModel(model))
        return Unavailable(job);
    uint32_t across = model.word(kModelHorizontalResolution);
    uint32_t down = model.word(kModelVerticalResolution);

    PaperGeometry geometry{};
    if (IsCustomPaper(paperId)) {
        if (unitKind == kCustomUnitTenthMillimetre) {
            geometry.width = customWidth;
            geometry.height = customHeight;
        } else {
            geometry.width = HundredthsToTenths(customWidth);
            geometry.height = HundredthsToTenths(customHeight);
        }
        uint32_t marginsAcross = model.word(kModelMarginLeft) + model.word(kModelMarginRight);
        uint32_t marginsDown = model.word(kModelMarginTop) + model.word(kModelMarginBottom);
        geometry.printableWidth =
            PrintableLength(geometry.width, DotsToTenths(marginsAcross, across));
        geometry.printableHeight =
            PrintableLength(geometry.height, DotsToTenths(marginsDown, down));
    } else {
        HeldResource tableCopy(LoadResourceCopy(module.get(), kPaperTableName, kPaperTableType));
        ResourceView table(tableCopy.get());
        if (!tableCopy || table.word(kPaperTableBase) == 0)
            return Unavailable(job);
        uint32_t size = static_cast<uint32_t>(PaperTableQuery(table, paperId, kPaperSize, 0));
        geometry.width = static_cast<uint16_t>(size >> 16);
        geometry.height = static_cast<uint16_t>(size);
        // Each printable length is taken in dots at the resolution it is
        // converted back from, so that a model with unequal resolutions gets
        // its true printable height.
        uint32_t dotsAcross = static_cast<uint32_t>(
            PaperTableQuery(table, paperId, kPaperPrintableDots, static_cast<uint16_t>(across)));
        uint32_t dotsDown = static_cast<uint32_t>(
            PaperTableQuery(table, paperId, kPaperPrintableDots, static_cast<uint16_t>(down)));
        geometry.printableWidth = static_cast<uint16_t>(DotsToTenths(dotsAcross >> 16, across));
        geometry.printableHeight = static_cast<uint16_t>(DotsToTenths(dotsDown & 0xFFFF, down));
    }
    geometry.paperId = paperId;
    geometry.reserved12 = 0;
    *out = geometry;
    return 1;
}
