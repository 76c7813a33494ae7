/*
 * Turns a settings block into the parameters for the form module. Layout, mode and scaling come
 * from the block alone; the two paper geometries also need the job, whose settings lead to the
 * resource module. The values gather in a zeroed local form that is copied out near the end.
 */
#include "config/form_parameters.h"

#include "config/paper_geometry.h"
#include "records/doc_settings.h"

namespace {

constexpr uint16_t kPortrait = 1;
constexpr uint16_t kFormKindTwo = 2;
constexpr uint16_t kOptionLimitOn = 0x20;
constexpr uint16_t kOptionLimitWide = 0x40;

uint16_t PagesPerSheet(const DocSettings &s) {
    if (!(s.layoutFlags() & DocSettings::kLayoutOn))
        return 0;
    switch (s.layoutCode()) {
    case 1:
    case 2:
        return 2;
    case 3:
        return 4;
    default:
        return 0;
    }
}

// Kind 2 ignores the option flags. For other kinds with a nonzero selector, the wide bit counts
// only beside the limit bit: 0x20 gives 16, 0x60 gives 0, and 0x40 alone gives 32.
uint16_t FormMode(const DocSettings &s) {
    uint16_t selector = s.formSelector();
    if (s.formKind() == kFormKindTwo)
        return selector == 0 ? 3 : selector == 2 ? 2 : 0;
    if (selector == 0)
        return 3;
    uint16_t flags = s.optionFlags();
    if (!(flags & kOptionLimitOn))
        return 32;
    return (flags & kOptionLimitWide) ? 0 : 16;
}

// Without the limit flag the percent passes unclamped. With it, a percent of 120 and a limit of 30
// give 30, which is raised to 50.
uint16_t ScalingPercent(const DocSettings &s) {
    uint16_t percent = s.scalingPercent();
    if (!(s.layoutFlags() & DocSettings::kLayoutScalingLimit))
        return percent;
    if (s.scalingLimit() < percent)
        percent = s.scalingLimit();
    if (percent < kMinimumScaling)
        return kMinimumScaling;
    return percent > kMaximumScaling ? kMaximumScaling : percent;
}

} // namespace

int ComputeFormParameters(JobContext &job, FormParameters *out, const uint8_t *settings) {
    if (!out || !settings)
        return 0;
    DocSettings s(settings);
    FormParameters form{};
    form.orientation = s.orientation() == kPortrait ? 1 : 2;
    form.pagesPerSheet = PagesPerSheet(s);
    form.formValue = s.formValue();
    form.constant46 = 2;
    form.formKindCode = s.formKind() == kFormKindTwo ? 1 : 2;
    form.formParameter = s.formParameter();
    form.modelId = s.modelId();
    form.formMode = FormMode(s);
    if (!ComputePaperGeometry(s.paperId(), job, &form.pagePaper, s.modelId(), s.firstCustomUnit(),
                              s.firstCustomWidth(), s.firstCustomHeight()))
        return 0;
    form.scalingPercent = ScalingPercent(s);
    // When only this paper fails, out is still written, with secondPaper left zero; a failure of
    // the first paper leaves out untouched.
    int result =
        ComputePaperGeometry(s.secondPaperId(), job, &form.secondPaper, s.modelId(),
                             s.secondCustomUnit(), s.secondCustomWidth(), s.secondCustomHeight());
    *out = form;
    return result;
}
