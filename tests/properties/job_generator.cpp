/*
 * Turns a seed into a random job and writes that job out as settings records or as description
 * text. Generator opens with a document record, then alternates runs of pages with further
 * records. Roads takes the job GenerateJob makes of the same seed and, on its own random stream,
 * may cut it, replace its pages, or give it another ending or a fault. The draws happen in code
 * order, so adding, removing or moving one changes the jobs that existing seeds stand for.
 * MakeRecord and DescribeJob render the same Fields and share the flag helpers; a setting added to
 * one has to be added to the other, or a replayed description differs from the job that ran.
 */
#include "job_generator.h"

#include "job_model.h"

#include <algorithm>
#include <random>
#include <sstream>

namespace proptest {

namespace {

using S = DocSettings;

// A paper of the spy resource module's table, for the form module's parameters.
constexpr uint16_t kFormPaper = 9;

// Builds the job step by step while following two sets of settings: those of the last record sent
// and those in force. They part when a page-settings record after the first page changes only
// values that CompareFields passes over.
class Generator {
public:
    explicit Generator(uint64_t seed) : rng_(seed) { job_.seed = seed; }

    Job run() {
        // One rate for the whole job, from 0 to 0.4 in steps of 0.1, so some jobs have no blank
        // pages and others have many.
        blankRate_ = pick(0, 4) * 0.1;
        Fields first;
        first.model = chance(0.5) ? jobtest::kModelExchange : jobtest::kModelPlain;
        first.turned = chance(0.2);
        first.duplex = chance(0.45);
        first.layout = anyLayout();
        first.variant = chance(0.5) ? 1 : 0;
        first.explicitSignature = chance(0.4);
        first.signatureSheets = static_cast<uint16_t>(pick(1, 4));
        first.leadingBlank = chance(0.3);
        first.blankTest = chance(0.35);
        first.reverse = chance(0.35);
        first.overlay = chance(0.2);
        first.overlayFirstOnly = first.overlay && chance(0.5);
        first.copyMode = chance(0.6) ? 1 : 2;
        first.copies = static_cast<uint16_t>(chance(0.5) ? 1 : pick(2, 3));
        // The job's first step is this document record; Roads::direct copies it from the front,
        // and Roads::end keeps it.
        record(17, first);

        const int sections = pick(1, 4);
        for (int s = 0; s < sections; ++s) {
            if (s > 0)
                boundary();
            // About one section in eight gets no pages, so records can follow each other with no
            // page between them. The others have up to 6 or up to 20 pages.
            const int pages = chance(0.12) ? 0 : pick(1, chance(0.5) ? 6 : 20);
            for (int i = 0; i < pages; ++i) {
                // Only one-up pages are turned inside a section: with a layout on, the model ends
                // the section at a change of orientation.
                if (i > 0 && inForce_.layout == 0 && chance(0.08))
                    turn();
                page();
            }
            // a turn right after a section's last page meets the next record
            if (pages > 0 && inForce_.layout == 0 && chance(0.05))
                turn();
        }
        // A closing record that no page follows.
        if (chance(0.3))
            boundary();
        return job_;
    }

private:
    bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng_) < p; }
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

    // Out of 100 draws about 30 give one-up, 20 two-up, 15 four-up and 35 a booklet.
    uint16_t anyLayout() {
        const int r = pick(0, 99);
        return r < 30 ? 0 : r < 50 ? kTwoUp : r < 65 ? kFourUp : kBooklet;
    }

    void record(uint8_t type, const Fields &f) {
        Step s;
        s.kind = Step::Kind::Record;
        s.type = type;
        // Both record types share one count, so a tag names one record of the job.
        s.tag = std::string("R").append(std::to_string(++records_));
        s.fields = f;
        job_.steps.push_back(s);
        sent_ = f;
        // the generator follows what is in force for the orientation-only turns
        if (!listed_ || type == 17 || CompareFields(inForce_, f) != 0)
            inForce_ = f;
    }

    void page() {
        Step s;
        s.kind = Step::Kind::Page;
        s.label = std::string("p").append(std::to_string(++pages_));
        s.blank = chance(blankRate_);
        // One page in ten is large. A size below the label's length does no harm, as DescribeJob
        // lengthens a page's text but does not cut it.
        s.dataBytes = static_cast<uint32_t>(chance(0.1) ? pick(500, 6000) : pick(0, 64));
        job_.steps.push_back(s);
        listed_ = true;
    }

    // The page turned and nothing else: the settings in force, size pairs
    // swapped, the other orientation.
    void turn() {
        // Starts from the settings in force, not from the last record sent: that one may carry a
        // model or copy count that was passed over, and the turn would bring it into force as
        // well.
        Fields f = inForce_;
        f.turned = !f.turned;
        record(18, f);
    }

    // Between sections: a page-settings record that changes some of the
    // layout values, or a document record that changes some of the job's.
    void boundary() {
        // Starts from the last record sent, so changes add up from record to record, even those
        // the comparison passed over.
        Fields f = sent_;
        if (chance(0.55)) {
            if (chance(0.35))
                f.layout = anyLayout();
            if (chance(0.25))
                f.variant ^= 1;
            if (chance(0.25)) {
                f.explicitSignature = chance(0.6);
                // Without an explicit signature the old size stays in the record.
                if (f.explicitSignature)
                    f.signatureSheets = static_cast<uint16_t>(pick(1, 4));
            }
            if (chance(0.25))
                f.leadingBlank = !f.leadingBlank;
            if (chance(0.25))
                f.blankTest = !f.blankTest;
            if (chance(0.25))
                f.model = f.model == jobtest::kModelExchange ? jobtest::kModelPlain
                                                             : jobtest::kModelExchange;
            if (chance(0.2))
                f.turned = !f.turned;
            // a turn with nothing else compared changed continues the
            // section: it changes nothing that the comparison passes over
            if (f.layout == 0 && CompareFields(inForce_, f) == 2) {
                // CompareFields returns 2 without looking at these three, yet the model takes the
                // whole record when a page turns. A new model value could then make later pages
                // exchange halves within a section laid out without it.
                f.model = inForce_.model;
                f.copyMode = inForce_.copyMode;
                f.copies = inForce_.copies;
            }
            // When no draw above hits, this record repeats the last one under a new tag. If those
            // settings are already in force and a page has come, the model ignores it and later
            // pages keep the older tag.
            record(18, f);
            return;
        }
        // Duplex changes only here, in document records: after the first page the model keeps its
        // duplex value through page-settings records.
        if (chance(0.4))
            f.duplex = !f.duplex;
        if (chance(0.3))
            f.reverse = !f.reverse;
        if (chance(0.2))
            f.overlay = !f.overlay;
        if (chance(0.15))
            f.overlayFirstOnly = !f.overlayFirstOnly;
        if (chance(0.3))
            f.copyMode = f.copyMode == 1 ? 2 : 1;
        if (chance(0.35))
            f.copies = static_cast<uint16_t>(pick(1, 3));
        record(17, f);
    }

    std::mt19937_64 rng_;
    Job job_;
    double blankRate_ = 0;
    Fields sent_;
    Fields inForce_;
    // Set by the first page. Until then any record comes into force whole, whatever its type.
    bool listed_ = false;
    int records_ = 0;
    int pages_ = 0;
};

// The other roads, laid over a job of the generator above.
class Roads {
public:
    // The seed is altered for this stream so that the choice of road does not repeat the draws
    // that made the job.
    explicit Roads(uint64_t seed) : rng_(seed ^ 0x9e3779b97f4a7c15ull), job_(GenerateJob(seed)) {}

    Job run() {
        // A road's share is the gap between its threshold and the one before: form replay takes 50
        // to 55, 6 jobs in 100.
        const int road = pick(0, 99);
        if (road < 40)
            return job_; // as the model follows it
        if (road < 50)
            direct();
        else if (road < 56)
            formReplay();
        else if (road < 66)
            end(Ending::Abort);
        else if (road < 74)
            end(Ending::Close);
        else if (road < 82)
            printerFails();
        else if (road < 87)
            module(Fault::ModuleMissing, 0);
        else if (road < 90)
            module(Fault::ModuleWithoutEntries, 0);
        else if (road < 94)
            module(Fault::ModuleRefusesSession, static_cast<uint32_t>(pick(1, 2)));
        else
            module(Fault::ModuleRefusesPage, static_cast<uint32_t>(pick(1, std::max(1, pages()))));
        return job_;
    }

private:
    bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng_) < p; }
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

    // Can be 0, since every section may come out empty. The caller raises it to 1, because pick
    // needs lo to be no greater than hi.
    int pages() const {
        return static_cast<int>(
            std::count_if(job_.steps.begin(), job_.steps.end(),
                          [](const Step &s) { return s.kind == Step::Kind::Page; }));
    }

    // The first record, then pages in direct mode, a page-settings record
    // now and then between them.
    void direct() {
        // A copy, not a reference: assign replaces the vector's contents, and the copy is still
        // the pattern for the records below.
        Step first = job_.steps.front();
        job_.steps.assign(1, first);
        const int pages = pick(1, 4);
        for (int i = 0; i < pages; ++i) {
            if (i > 0 && chance(0.25)) {
                // Each record is made from the first one, so it has the opposite orientation to
                // the first; a second such record repeats the settings of the one before it.
                Step turn = first;
                turn.type = 18;
                turn.tag = std::string("R").append(std::to_string(i + 1));
                turn.fields.turned = !turn.fields.turned;
                job_.steps.push_back(turn);
            }
            Step s;
            s.kind = Step::Kind::Direct;
            s.label = std::string("d").append(std::to_string(i + 1));
            s.dataBytes = static_cast<uint32_t>(chance(0.25) ? pick(4000, 9000) : pick(0, 80));
            job_.steps.push_back(s);
        }
        const int r = pick(0, 99);
        job_.ending = r < 70 ? Ending::Document : r < 85 ? Ending::Abort : Ending::Close;
    }

    void formReplay() {
        // Gives 1 to 0x7ffffffe: seed 0 becomes 1. The value must not be 0, which stands for no
        // form replay.
        const auto value = static_cast<uint32_t>(job_.seed % 0x7ffffffe + 1);
        for (Step &s : job_.steps)
            if (s.kind == Step::Kind::Record)
                s.fields.formValue = value;
    }

    // The steps up to one of them, then the ending; sometimes inside a page.
    void end(Ending ending) {
        // At least one step stays, so the opening record survives the cut.
        job_.steps.resize(static_cast<size_t>(pick(1, static_cast<int>(job_.steps.size()))));
        job_.ending = ending;
        // Only a page can be left open, and it has to be the last step, which is where DescribeJob
        // looks for it.
        job_.openPage = job_.steps.back().kind == Step::Kind::Page && chance(0.35);
    }

    // Somewhere between nothing and about all the job would print.
    void printerFails() {
        // A rough size: pages of 10 and 100 bytes with at most 2 copies give (400 + 34 + 124) * 2
        // = 1116, so the failure falls between 0 and 1116 bytes. At 0 the printer takes nothing.
        uint64_t estimate = 400;
        int copies = 1;
        for (const Step &s : job_.steps) {
            if (s.kind == Step::Kind::Record)
                copies = std::max<int>(copies, s.fields.copies);
            else
                estimate += std::max<uint32_t>(s.dataBytes, 8) + 24;
        }
        job_.fault = Fault::PrinterFails;
        job_.faultAt = static_cast<uint32_t>(pick(0, static_cast<int>(estimate * copies)));
    }

    // A few pages: a job whose module fails reports at each of them.
    void module(Fault fault, uint32_t at) {
        job_.fault = fault;
        job_.faultAt = at;
        // Counts pages only. The job is cut just before its fifth page, so records after the
        // fourth one stay.
        int left = 4;
        for (size_t i = 0; i < job_.steps.size(); ++i)
            if (job_.steps[i].kind == Step::Kind::Page && left-- == 0) {
                job_.steps.resize(i);
                break;
            }
    }

    std::mt19937_64 rng_;
    Job job_;
};

// The low byte is the one at 658, the high byte the one at 659. Duplex with reverse order and
// one-up gives 0x0804; the high bits are set whether or not a layout is on.
uint16_t LayoutFlags(const Fields &f) {
    uint16_t flags = 0;
    if (f.duplex)
        flags |= S::kLayoutDuplex;
    if (f.layout != 0)
        flags |= S::kLayoutOn;
    uint16_t high = 0;
    if (f.overlay)
        high |= S::kLayoutBytePageOverlay;
    if (f.overlayFirstOnly)
        high |= S::kLayoutByteFirstPageOnly;
    if (f.reverse)
        high |= S::kLayoutByteReverseOrder;
    return static_cast<uint16_t>(flags | high << 8);
}

uint8_t ExtraFlags(const Fields &f) {
    return static_cast<uint8_t>(S::kExtraNoDeviceQuery |
                                (f.blankTest ? S::kExtraBlankPageTest : 0));
}

// The hex format stays in this local stream, so the numbers DescribeJob writes around it remain
// decimal.
std::string Hex(uint32_t value) {
    std::ostringstream out;
    out << "0x" << std::hex << value;
    return out.str();
}

} // namespace

Job GenerateJob(uint64_t seed) {
    return Generator(seed).run();
}

Job GenerateBatchJob(uint64_t seed) {
    return Roads(seed).run();
}

std::string DirectBytes(const Step &step) {
    std::string text = step.label + "#";
    // Pads or cuts to the exact size: label "d1" gives "d1#.." for 5 bytes, "d1" for 2 and nothing
    // for 0.
    text.resize(step.dataBytes, '.');
    return text;
}

jobtest::Record MakeRecord(const kvtest::DriverDir &driver, const Step &step) {
    const Fields &f = step.fields;
    jobtest::Record r(driver, step.tag, step.type);
    r.word(S::kModelId, f.model);
    if (f.turned)
        r.turn();
    r.word(S::kLayoutFlags, LayoutFlags(f));
    r.word(S::kLayoutCode, f.layout);
    r.word(S::kBookletVariant, f.variant);
    r.word(S::kSignatureSize, f.signatureSheets);
    r.dword(S::kBookletBits, f.explicitSignature ? S::kBookletExplicitSignature : 0);
    r.leadingBlankHalfSheet(f.leadingBlank);
    r.byte(S::kExtraFlags, ExtraFlags(f));
    r.word(S::kCopyMode, f.copyMode);
    r.word(S::kCopyCount, f.copies);
    // Both paper ids are written only for form replay; DescribeJob gives the same paper then and 0
    // otherwise.
    if (f.formValue != 0)
        r.formReplay()
            .dword(S::kReplayFormValue, f.formValue)
            .word(S::kPaperId, kFormPaper)
            .word(S::kSecondPaperId, kFormPaper);
    return r;
}

namespace {

// What a job description cannot say, as its comments.
std::string FaultText(const Job &job) {
    // Each text is a whole comment line with its own line end, since DescribeJob puts the printer
    // line right after it.
    switch (job.fault) {
    case Fault::None:
        return "";
    case Fault::PrinterFails:
        return "# the printer takes " + std::to_string(job.faultAt) +
               " bytes, then fails every write (kvspool replay's printer never fails)\n";
    case Fault::ModuleMissing:
        return "# the driver's JobConModule names no file (replay with --driver and such an ini)\n";
    case Fault::ModuleWithoutEntries:
        return "# the driver's JobConModule is a module without ordinals 1 to 5 (testmod)\n";
    case Fault::ModuleRefusesSession:
        return "# the job control module (spy_jobcon) answers its session call " +
               std::to_string(job.faultAt) + " with 0\n";
    case Fault::ModuleRefusesPage:
        return "# the job control module (spy_jobcon) refuses its page call " +
               std::to_string(job.faultAt) + "\n";
    }
    return "";
}

// Nothing is escaped: the texts are a label, "#" and dots. A label with a quote in it would end
// the text early.
std::string Quoted(const std::string &text) {
    return "\"" + text + "\"";
}

} // namespace

std::string DescribeJob(const Job &job) {
    std::ostringstream out;
    out << "# kvspool property job, seed " << job.seed << "\n"
        << FaultText(job) << "printer name=\"KV Printer\" driver=\"KV Driver\"\n"
        << "job id=7 document=\"property job " << job.seed << "\"\n\n";
    for (size_t i = 0; i < job.steps.size(); ++i) {
        const Step &s = job.steps[i];
        if (s.kind == Step::Kind::Direct) {
            out << "direct text=" << Quoted(DirectBytes(s)) << "\n";
            continue;
        }
        if (s.kind == Step::Kind::Page) {
            std::string text = s.label + "#";
            // Only lengthens, so the label stays whole for matching a page with the model: "p12"
            // with 2 bytes is still "p12#".
            if (text.size() < s.dataBytes)
                text.resize(s.dataBytes, '.');
            if (job.openPage && i + 1 == job.steps.size())
                out << "# the last page is started and written, never ended: kvspool replay ends "
                       "it\n";
            out << "page text=" << Quoted(text);
            if (s.blank)
                out << " blank";
            out << "\n";
            continue;
        }
        const Fields &f = s.fields;
        out << (s.type == 17 ? "document" : "page-settings") << " reset text@1280=" << s.tag
            << " model=" << f.model << " first-size=" << (f.turned ? "2970x2100" : "2100x2970")
            << " second-size=" << (f.turned ? "7015x4960" : "4960x7015")
            << " orientation=" << (f.turned ? 2 : 1)
            << " paper=" << (f.formValue != 0 ? kFormPaper : 0) << " copies=" << f.copies
            << " copy-mode=" << (f.copyMode == 1 ? "system" : "printer")
            << " layout-flags=" << Hex(LayoutFlags(f)) << " layout-code=" << f.layout
            << " booklet-variant=" << f.variant << " signature-size=" << f.signatureSheets
            << " booklet-bits=" << (f.explicitSignature ? 1 : 0)
            << " option-bits=" << Hex(f.leadingBlank ? S::kOptionBlankHalfSheet : 0)
            << " extra-flags=" << Hex(ExtraFlags(f));
        if (f.formValue != 0)
            out << " replay=form replay-form-value=" << f.formValue
                << " second-paper=" << kFormPaper;
        out << "\n";
    }
    // A normal document end adds no line.
    if (job.ending == Ending::Abort)
        out << "abort\n";
    else if (job.ending == Ending::Close)
        out << "# here the job is closed without its document end: kvspool replay ends it\n";
    return out.str();
}

} // namespace proptest
