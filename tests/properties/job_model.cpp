#include "job_model.h"

#include <algorithm>
#include <set>

namespace proptest {

int CompareFields(const Fields &old, const Fields &next) {
    int result = old.turned != next.turned ? 2 : 0;
    auto flagsWord = [](const Fields &f) {
        return std::make_tuple(f.duplex, f.layout != 0, f.reverse, f.overlay, f.overlayFirstOnly);
    };
    bool other = flagsWord(old) != flagsWord(next) || old.layout != next.layout ||
                 old.blankTest != next.blankTest || old.leadingBlank != next.leadingBlank ||
                 old.explicitSignature != next.explicitSignature;
    // the variant and the signature size count only for a two-sided booklet in force
    if (old.duplex && old.layout == kBooklet) {
        other = other || old.variant != next.variant;
        other = other || (next.explicitSignature && old.signatureSheets != next.signatureSheets);
    }
    // the model, the copy count and the copy mode are never compared
    return other ? 1 : result;
}

std::string FrameText(const PageFrame &frame) {
    std::string text = frame.label.empty() ? "B" : "P:" + frame.label;
    return frame.firstHalf ? text + "^" : text;
}

namespace {

constexpr int kFiller = -1; // a blank entry: no page file

// What a section's settings make of its pages.
struct Layout {
    bool booklet = false;
    bool explicitSignature = false;
    int pagesPerSheet = 1; // booklets: sheets per signature
    bool exchange = false;
    bool blankTest = false;
    bool leadingBlank = false;
    bool variant = false;
    bool duplex = false;
};

Layout LayoutOf(const Fields &f, bool duplex) {
    Layout l;
    l.duplex = duplex;
    l.exchange = duplex && f.model == jobtest::kModelExchange;
    l.leadingBlank = f.leadingBlank;
    switch (f.layout) {
    case kTwoUp:
        l.pagesPerSheet = 2;
        break;
    case kFourUp:
        l.pagesPerSheet = 4;
        break;
    case kBooklet:
        l.booklet = true;
        l.variant = f.variant != 0;
        l.explicitSignature = f.explicitSignature;
        l.pagesPerSheet = f.explicitSignature ? f.signatureSheets : 2;
        break;
    default:
        break;
    }
    if (duplex && !l.explicitSignature)
        l.pagesPerSheet *= 2;
    l.blankTest = f.blankTest && !l.booklet;
    return l;
}

struct Page {
    ModelPage model;
    bool blank = false;
    bool exchange = false; // of the record the page started under
};

using Group = std::vector<int>; // entries: page numbers or kFiller

struct Section {
    Layout layout;
    bool started = false;      // its first page has come
    std::vector<Group> sheets; // closed, in the order they were closed, halves exchanged
    Group open;                // the sheet being filled (one-up, 2-up, 4-up)
    // booklets: the signatures imposed, each with its sheets from the outer
    // one (sheet 0) in to the middle one, and the entries not imposed yet
    std::vector<std::vector<Group>> signatures;
    Group pending;
};

class Spooler {
public:
    void record(const Step &step) {
        const Fields &f = step.fields;
        if (!listed_) {
            take(step, f.duplex);
            startSection();
            return;
        }
        if (step.type == 17) {
            endSection();
            take(step, f.duplex);
            startSection();
            changedSincePageStart_ = true;
            return;
        }
        const int change = CompareFields(inForce_, f);
        if (change == 0)
            return;
        if (change == 2 && f.layout == 0 && !changedSincePageStart_) {
            take(step, duplex_); // the page turned: the section goes on
            return;
        }
        endSection();
        take(step, duplex_);
        startSection();
        changedSincePageStart_ = true;
    }

    void page(const Step &step) {
        changedSincePageStart_ = false;
        if (!listed_) {
            // what the job's first page is printed with holds for the whole job
            listed_ = true;
            systemCopies_ = inForce_.copyMode == 1;
            copies_ = systemCopies_ ? inForce_.copies : 1;
            reverse_ = inForce_.reverse;
        }
        Page p;
        p.model.label = step.label;
        p.model.section = static_cast<int>(sections_.size()) - 1;
        p.blank = step.blank;
        p.exchange = LayoutOf(inForce_, duplex_).exchange;
        p.model.tag = tag_;
        if (!systemCopies_ && inForce_.copies > 1)
            p.model.tag += "/c" + std::to_string(inForce_.copies);
        pages_.push_back(p);
        const int number = static_cast<int>(pages_.size()) - 1;

        Section &s = sections_.back();
        const Layout &l = s.layout;
        Group &entries = l.booklet ? s.pending : s.open;
        if (!s.started) {
            s.started = true;
            if (l.leadingBlank)
                entries.insert(entries.end(), l.pagesPerSheet / 2, kFiller);
        }
        entries.push_back(number);
        if (l.booklet) {
            if (l.explicitSignature && static_cast<int>(s.pending.size()) == 4 * l.pagesPerSheet)
                impose(s);
        } else if (static_cast<int>(s.open.size()) == l.pagesPerSheet) {
            testOrClose(s);
        }
    }

    Expectation finish() {
        endSection();
        Expectation e;
        std::vector<Group> groups;
        // settings entries put a section's settings in force before its
        // sheets: in forward jobs those of exchanging sections, in reverse
        // jobs every section's, all before the first sheet
        std::vector<std::pair<size_t, bool>> entries;
        auto addSection = [&](const Section &s, bool reverse) {
            if (!reverse && s.started && s.layout.exchange)
                entries.emplace_back(groups.size(), true);
            if (!s.layout.booklet) {
                if (reverse)
                    groups.insert(groups.end(), s.sheets.rbegin(), s.sheets.rend());
                else
                    groups.insert(groups.end(), s.sheets.begin(), s.sheets.end());
                return;
            }
            // a signature's middle sheet first; in reverse order the last
            // signature first, each from its outer sheet in
            if (reverse) {
                for (auto sig = s.signatures.rbegin(); sig != s.signatures.rend(); ++sig)
                    groups.insert(groups.end(), sig->begin(), sig->end());
            } else {
                for (const auto &sig : s.signatures)
                    groups.insert(groups.end(), sig.rbegin(), sig.rend());
            }
        };
        if (reverse_) {
            for (const Section &s : sections_)
                if (s.started)
                    entries.assign(1, {0, s.layout.exchange});
            for (auto s = sections_.rbegin(); s != sections_.rend(); ++s)
                addSection(*s, true);
        } else {
            for (const Section &s : sections_)
                addSection(s, false);
        }
        std::vector<PageFrame> pass;
        // a sheet of blanks alone names no settings: it prints under those of
        // the sheet before it
        bool marked = false;
        size_t entry = 0;
        for (size_t at = 0; at < groups.size(); ++at) {
            const Group &g = groups[at];
            for (; entry < entries.size() && entries[entry].first == at; ++entry)
                marked = entries[entry].second;
            auto first = std::find_if(g.begin(), g.end(), [](int n) { return n != kFiller; });
            if (first != g.end())
                marked = pages_[*first].exchange;
            for (size_t i = 0; i < g.size(); ++i) {
                PageFrame f;
                if (g[i] != kFiller)
                    f.label = pages_[g[i]].model.label;
                f.firstHalf = marked && i < g.size() / 2;
                pass.push_back(f);
            }
        }
        for (int c = 0; c < copies_; ++c)
            e.frames.insert(e.frames.end(), pass.begin(), pass.end());
        e.copies = copies_;
        for (const Page &p : pages_)
            e.pages[p.model.label] = p.model;
        e.features = features();
        return e;
    }

private:
    void take(const Step &step, bool duplex) {
        inForce_ = step.fields;
        tag_ = step.tag;
        duplex_ = duplex;
    }

    void startSection() {
        if (!sections_.empty() && !sections_.back().started) {
            sections_.back().layout = LayoutOf(inForce_, duplex_);
            return;
        }
        Section s;
        s.layout = LayoutOf(inForce_, duplex_);
        sections_.push_back(s);
    }

    void endSection() {
        if (sections_.empty())
            return;
        Section &s = sections_.back();
        if (s.layout.booklet) {
            if (!s.pending.empty()) {
                s.pending.resize((s.pending.size() + 3) / 4 * 4, kFiller);
                impose(s);
            }
            return;
        }
        while (!s.open.empty()) {
            s.open.resize(s.layout.pagesPerSheet, kFiller);
            if (!testOrClose(s))
                break;
        }
    }

    // The verdict of the blank-page test over entries: 0 no page examined,
    // 1 every page blank, 2 a page with content.
    int verdict(Group::const_iterator from, Group::const_iterator to) const {
        int v = 0;
        for (auto at = from; at != to; ++at) {
            if (*at == kFiller)
                continue;
            if (!pages_[*at].blank)
                return 2;
            v = 1;
        }
        return v;
    }

    // A full sheet: the blank-page test, then the sheet is closed unless the
    // test turned entries off. Returns whether it turned any off.
    bool testOrClose(Section &s) {
        const Layout &l = s.layout;
        Group &g = s.open;
        if (l.blankTest) {
            std::vector<bool> off(g.size(), false);
            if (l.duplex) {
                const auto half = g.begin() + l.pagesPerSheet / 2;
                const int front = verdict(g.begin(), half);
                const int back = verdict(half, g.end());
                const bool frontOff = front == 1 || (front == 0 && back == 0);
                const bool backOff = back == 1 || (back == 0 && front <= 1);
                for (size_t i = 0; i < g.size(); ++i)
                    off[i] = i < g.size() / 2 ? frontOff : backOff;
            } else if (verdict(g.begin(), g.end()) == 1) {
                off.assign(g.size(), true);
            }
            if (std::find(off.begin(), off.end(), true) != off.end()) {
                Group kept;
                for (size_t i = 0; i < g.size(); ++i) {
                    if (!off[i])
                        kept.push_back(g[i]);
                    else if (g[i] != kFiller)
                        pages_[g[i]].model.turnedOff = true;
                }
                g = kept;
                return true;
            }
        }
        if (l.exchange && l.pagesPerSheet >= 2)
            std::rotate(g.begin(), g.begin() + g.size() / 2, g.end());
        s.sheets.push_back(g);
        g.clear();
        return false;
    }

    // The pending entries as one signature, in sheet order.
    void impose(Section &s) {
        const Group &e = s.pending;
        const int m = static_cast<int>(e.size());
        std::vector<Group> sheets;
        for (int j = 0; j < m / 4; ++j) {
            const int b = 2 * j;
            // 1-based: b + 1, b + 2, m - b - 1, m - b
            const int e1 = e[b], e2 = e[b + 1], e3 = e[m - b - 2], e4 = e[m - b - 1];
            const bool variant = s.layout.variant, exchange = s.layout.exchange;
            if (!variant && !exchange)
                sheets.push_back({e3, e2, e1, e4});
            else if (!variant)
                sheets.push_back({e1, e4, e3, e2});
            else if (!exchange)
                sheets.push_back({e2, e3, e4, e1});
            else
                sheets.push_back({e4, e1, e2, e3});
        }
        s.signatures.push_back(sheets);
        s.pending.clear();
    }

    std::vector<std::string> features() const {
        std::set<std::string> f;
        if (reverse_)
            f.insert("reverse");
        if (copies_ > 1)
            f.insert("system copies");
        for (const Section &s : sections_) {
            if (!s.started)
                continue;
            const Layout &l = s.layout;
            if (l.booklet)
                f.insert(l.explicitSignature ? "booklet with explicit signature" : "booklet");
            else
                f.insert(std::to_string(l.pagesPerSheet) + " pages per sheet");
            if (l.leadingBlank)
                f.insert(l.booklet && l.explicitSignature
                             ? "leading blank half sheet in an explicit signature"
                             : "leading blank half sheet");
            if (l.blankTest)
                f.insert("blank-page test");
            if (l.exchange)
                f.insert("halves exchange");
        }
        int sections = 0;
        for (const Section &s : sections_)
            sections += s.started ? 1 : 0;
        if (sections > 1)
            f.insert("several sections");
        return {f.begin(), f.end()};
    }

    std::vector<Section> sections_;
    std::vector<Page> pages_;
    Fields inForce_;
    std::string tag_;
    bool duplex_ = false;
    bool listed_ = false;
    bool changedSincePageStart_ = false;
    bool systemCopies_ = true;
    int copies_ = 1;
    bool reverse_ = false;
};

} // namespace

namespace {

bool Direct(const Job &job) {
    return std::any_of(job.steps.begin(), job.steps.end(),
                       [](const Step &s) { return s.kind == Step::Kind::Direct; });
}

bool FormReplay(const Job &job) {
    return std::any_of(job.steps.begin(), job.steps.end(), [](const Step &s) {
        return s.kind == Step::Kind::Record && s.fields.formValue != 0;
    });
}

} // namespace

Coverage CoverageOf(const Job &job) {
    if (job.fault != Fault::None || FormReplay(job))
        return Coverage::Alone;
    if (Direct(job))
        return job.ending == Ending::Document ? Coverage::Direct : Coverage::Alone;
    return job.ending == Ending::Document ? Coverage::Pages : Coverage::Beginning;
}

std::string ExpectDirectOutput(const Job &job) {
    std::string bytes;
    for (const Step &s : job.steps)
        if (s.kind == Step::Kind::Direct)
            bytes += DirectBytes(s);
    return bytes;
}

Reports ExpectReports(const Job &job) {
    const bool listsPage = std::any_of(job.steps.begin(), job.steps.end(),
                                       [](const Step &s) { return s.kind == Step::Kind::Page; });
    switch (job.fault) {
    case Fault::None:
    case Fault::ModuleRefusesPage: // the module has refused the page: nothing more to say
        return {};
    case Fault::PrinterFails:
        // a page the module could not write ends the job quietly; bytes lost
        // where nobody noticed are reported at the job's last flush
        return {{"505"}, false};
    case Fault::ModuleMissing:
    case Fault::ModuleWithoutEntries:
        // the first page end loads the module
        return {{"505"}, listsPage};
    case Fault::ModuleRefusesSession:
        // only when the output thread asks for that session
        return {{"505"}, false};
    }
    return {};
}

Expectation ExpectJob(const Job &job) {
    Spooler spooler;
    for (const Step &step : job.steps) {
        if (step.kind == Step::Kind::Record)
            spooler.record(step);
        else if (step.kind == Step::Kind::Page)
            spooler.page(step);
    }
    return spooler.finish();
}

} // namespace proptest
