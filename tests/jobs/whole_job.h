// A whole job through the exported hook operations, as the spooler runs it:
// a started job (its own registry and temp directory, a host printer), a
// driver directory whose ini names the job control module of the test (the
// reference module by default, or the spy), the spy resource and form
// modules, reports recorded instead of started, and the fault seam with a
// fast clock so that the output thread's polls cost little.
//
//   WholeJob job;
//   job.settings(job.record("S1"));
//   job.page("A");
//   job.endDoc();
//   job.close();
//   EXPECT_EQ(job.frames(), (Lines{"O:S1", "P:A", "E"}));
//   EXPECT_TRUE(job.leftFiles().empty());
//
// Printer output of the reference module is read back as frames: "O:<tag>"
// (ordinal 1, the tag of its settings block, "/c<n>" when the block carries
// n > 1 copies), "S:<tag>" (ordinal 5), "P:<label>" (a page, its label
// being its data up to '#'), "B" (a blank page), "E" (ordinal 2); a page
// of the first half of its sheet carries "^".
#pragma once

#include "driver_dir.h"
#include "fault.h"
#include "job_fixture.h"
#include "ops_override.h"
#include "records/doc_settings.h"
#include "scoped_env.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace jobtest {

using Lines = std::vector<std::string>;

// Models of the spy resource module.
constexpr uint16_t kModelExchange = 1; // asks for the sheet-halves exchange
constexpr uint16_t kModelPlain = 2;

// Page flags of the page data's last four bytes.
constexpr uint32_t kPageContent = 0;
constexpr uint32_t kPageBlank = 0x0800;

// A settings record: type, a byte, the tail length, the settings block, the
// tail. The block starts as a plain one-up page with the test's driver ini
// and a tag at byte 1280.
class Record {
public:
    Record(const kvtest::DriverDir &driver, const std::string &tag, uint8_t type = 17);

    Record &type(uint8_t t) {
        bytes_[0] = t;
        return *this;
    }
    Record &byte(uint32_t offset, uint8_t value);
    Record &word(uint32_t offset, uint16_t value);
    Record &dword(uint32_t offset, uint32_t value);
    // Sets bits in the field at offset, as wide as the mask's type: the masks
    // of DocSettings are typed by their field (uint8_t, uint16_t, uint32_t),
    // so a dword's bit above 0xFF needs no splitting by hand.
    template <typename Bits>
    Record &orBits(uint32_t offset, Bits bits) {
        static_assert(std::is_same_v<Bits, uint8_t> || std::is_same_v<Bits, uint16_t> ||
                          std::is_same_v<Bits, uint32_t>,
                      "a mask of the field's width: uint8_t, uint16_t or uint32_t");
        const DocSettings s(block());
        if constexpr (sizeof(Bits) == 1)
            return byte(offset, static_cast<uint8_t>(s.byte(offset) | bits));
        else if constexpr (sizeof(Bits) == 2)
            return word(offset, static_cast<uint16_t>(s.word(offset) | bits));
        else
            return dword(offset, s.dword(offset) | bits);
    }
    Record &tag(const std::string &tag);
    Record &tail(uint16_t length); // the tail length field and that many bytes, padded to 4

    // Layouts and modes the tests use.
    Record &layout(uint16_t code); // layout on, with this layout code
    Record &duplex();
    Record &reverse();
    Record &booklet(uint16_t explicitSheets = 0);
    // The signature size in sheets, given explicitly (0: none given).
    Record &signature(uint16_t sheets);
    // A blank half sheet before the first page of each section.
    Record &leadingBlankHalfSheet(bool on = true);
    Record &systemCopies(int16_t copies);
    Record &printerCopies(int16_t copies);
    Record &blankPageTest();
    Record &overlay(const std::string &source, bool firstPageOnly);
    Record &turned(); // the page turned: sizes swapped and the orientation changed
    // The block's own size pairs swapped and its orientation 1 and 2 exchanged,
    // nothing else changed: an orientation-only change of this block.
    Record &turn();
    Record &formReplay();

    uint8_t *block() { return bytes_.data() + 4; }
    const std::vector<uint8_t> &bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

// Looks at condition every 5 ms for up to 10 s, for what the job's output
// thread does in its own time: whether it came true.
template <class Condition>
bool Eventually(Condition condition) {
    for (int i = 0; i < 2000; ++i) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

// The 16-byte direct-mode marker announcing count bytes.
std::vector<uint8_t> Marker(uint32_t count, const char *text = "KORVA");

enum class Module { Reference, Spy };

class WholeJob {
public:
    explicit WholeJob(Module module = Module::Reference);
    ~WholeJob();
    WholeJob(const WholeJob &) = delete;
    WholeJob &operator=(const WholeJob &) = delete;

    Record record(const std::string &tag, uint8_t type = 17) const {
        return Record(driver_, tag, type);
    }

    // The registry clue of the diagnostic modes, before start().
    void keepFiles();
    // Installs a platform table that reports every location remote (before
    // start(), so the fault seam forwards to it).
    void reportRemote();

    // Every write to this handle fails from now on (null: none again), and
    // the next wait for a thread fails: safe while the job's thread runs.
    void failWritesTo(plat::Handle file);
    void failNextWait();

    // Fails the call of the rule from the job's start on (before start()).
    void armAtStart(const plat::fault::Rule &rule) {
        startRule_ = rule;
        armed_ = true;
    }

    bool start();
    KvHandle handle() const { return fixture_.handle(); }
    JobContext &context() { return fixture_.context(); }
    kvtest::JobFixture &fixture() { return fixture_; }
    kvtest::DriverDir &driver() { return driver_; }
    kvtest::HostPrinter &printer() { return fixture_.printer(); }

    // DrvSplWritePrinter; written receives the count consumed.
    int write(const void *bytes, uint32_t count, uint32_t *written = nullptr);
    int write(const std::vector<uint8_t> &bytes, uint32_t *written = nullptr);
    int settings(const Record &record) { return write(record.bytes()); }

    // A whole page: start, the label's data padded to dataBytes (at least
    // the label and '#'), the four page-flag bytes, end. 1 when every call
    // succeeded.
    int page(const std::string &label, uint32_t flags = kPageContent, uint32_t dataBytes = 0);
    int startPage();
    int endPage();
    void endDoc();
    void abort();
    void close();

    std::string output() const;
    Lines frames() const;
    // Codes of the error reports made so far: the message program's starts,
    // one per code.
    Lines reports() const;
    // Every report the job counted (kvtest::CountedReports), up to its close.
    Lines countedReports() const;
    // Files of the temp directory.
    std::vector<std::string> leftFiles() const { return fixture_.files(); }
    // The spy's calls, one line per call, temp directory left out (Spy only).
    Lines spyLog() const;
    // Lines the spy form module logged.
    Lines formLog() const;
    // The replay file the spy form module names.
    const std::string &replayPath() const { return replayPath_; }

private:
    struct Spy;
    // What the job's own fault replacements fail.
    struct Faults {
        std::atomic<plat::Handle> writesTo{nullptr};
        std::atomic<int> waits{0};
    };

    kvtest::JobFixture fixture_{kvtest::JobFixture::Start::Later};
    kvtest::DriverDir driver_;
    kvtest::TempDir scratch_; // the form module's log and replay file
    std::string replayPath_;
    kvtest::ProgramRecorder recorder_;
    kvtest::Double<Faults> faults_;
    std::unique_ptr<kvtest::OpsOverride> remote_;
    std::unique_ptr<plat::fault::Scope> seam_;
    std::unique_ptr<Spy> spy_;
    std::vector<std::unique_ptr<kvtest::ScopedEnv>> env_;
    Lines countedAtClose_;
    plat::fault::Rule startRule_{};
    bool armed_ = false;
};

// Frames of printer output written by the reference module.
Lines Frames(const std::string &output);

} // namespace jobtest
