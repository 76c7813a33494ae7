// The one record that all parts of a print job share. Created zero-filled by
// the job start, handed to every hook operation and to the output thread,
// freed by the job close.
//
// Two threads use it. Whatever both touch without the job lock is atomic:
// the flag words (the failed bit is set by both sides), the index byte
// counters (published after the bytes they cover) and the counters the
// output thread reads.
#pragma once

#include "banner_parameters.h"
#include "file_ownership.h"
#include "heap_array.h"
#include "open_handle.h"
#include "output_settings.h"
#include "platform.h"

#include <atomic>
#include <cstdint>

struct OutputStream;

constexpr uint32_t kDocSettingsSize = 1312;
constexpr uint32_t kPageHeaderSize = 376;
constexpr uint32_t kOverlayBlockSize = 288;
// The overlay source path starts at this byte of the overlay block.
constexpr uint32_t kOverlayPathOffset = 8;

// A page start of a job whose output thread runs waits while more pages than
// this wait in groups the thread can print (page_boundaries.cpp).
constexpr uint32_t kPagesWaitingBound = 4096;

// JobFlags
constexpr uint32_t kJobFailed = 0x1;
constexpr uint32_t kKeepFilesMode = 0x2;
constexpr uint32_t kCaptureMode = 0x4;
constexpr uint32_t kPageOpen = 0x8;
constexpr uint32_t kSystemCopies = 0x10;
constexpr uint32_t kReverseOrder = 0x20;
constexpr uint32_t kDirectMode = 0x100;
constexpr uint32_t kFormReplay = 0x2000;
constexpr uint32_t kReplayPageTaken = 0x4000;
constexpr uint32_t kPageOverlay = 0x8000;
constexpr uint32_t kFirstPageOnly = 0x10000;
constexpr uint32_t kBooklet = 0x20000;
constexpr uint32_t kFirstHeaderChecked = 0x100000;
constexpr uint32_t kDuplex = 0x400000;
constexpr uint32_t kChangeHandled = 0x800000;
constexpr uint32_t kOrientationOnlyChange = 0x4000000;
constexpr uint32_t kExplicitSignature = 0x20000000;

// JobFlags2
constexpr uint32_t kSheetHalvesExchanged = 0x1;
constexpr uint32_t kBlankPageTest = 0x2;
constexpr uint32_t kAclAttempted = 0x4;
constexpr uint32_t kSettingsChanged = 0x20;
// A booklet section has been taken in: the job's sheets no longer print in
// the order in which their settings came. Never cleared.
constexpr uint32_t kBookletTaken = 0x40;
// A driver path outside the printer-driver directory has been refused and
// reported (driver_root.h): later refusals of the job are not reported again.
constexpr uint32_t kDriverPathRefused = 0x80;

// The job-wide switches of the output side, copied once by the page end that
// starts the output thread, before the thread exists: later document
// records change the spooler side's values but not these.
struct OutputSwitches {
    int32_t copies;    // copies the system makes itself
    bool systemCopies; // the system repeats the job
    bool reverse;      // the job prints last sheet first
};

// A flag word both threads may change: read-modify-write only.
class FlagWord {
public:
    bool has(uint32_t bits) const { return (word_.load(std::memory_order_acquire) & bits) != 0; }
    uint32_t load() const { return word_.load(std::memory_order_acquire); }
    void set(uint32_t bits) { word_.fetch_or(bits, std::memory_order_acq_rel); }
    // Sets the bits; true when none of them was set before.
    bool setFirst(uint32_t bits) {
        return (word_.fetch_or(bits, std::memory_order_acq_rel) & bits) == 0;
    }
    void clear(uint32_t bits) { word_.fetch_and(~bits, std::memory_order_acq_rel); }
    void assign(uint32_t bits, bool on) { on ? set(bits) : clear(bits); }

private:
    std::atomic<uint32_t> word_{0};
};

struct JobContext {
    plat::Handle printerHandle; // the replay file's handle in form replay
    uint32_t jobId;
    FlagWord jobFlags;
    FlagWord jobFlags2;
    std::atomic<int32_t> copies; // copies the system makes itself; read by the output thread
    std::atomic<uint32_t> pagesPerSheet;
    uint16_t bookletVariant;
    uint32_t sectionPages;
    uint32_t jobPages;
    uint32_t sectionBlanks;
    uint32_t completedSheets;
    std::atomic<uint32_t> printedPages;
    uint32_t sectionSkipped;
    plat::SystemTime submittedTime; // UTC
    int32_t directBytesLeft;
    char driverKey[plat::kMaxPath];
    char tempDir[plat::kMaxPath]; // without a trailing separator
    plat::Module jobControlModule;
    uint32_t jobControlSession;
    plat::Proc jobControlEntry[5]; // ordinals 1 to 5
    OutputStream *outputStream;
    uint8_t settingsInForce[kDocSettingsSize];
    uint8_t pageHeaderTemplate[kPageHeaderSize];
    plat::TempFileSecurity *tempFileAcl; // the temp-file security, built once per job
    plat::CriticalSection *jobLock;
    uint32_t lockHeld;
    plat::Handle captureFile;
    plat::Handle pageFile;
    char pageFileName[plat::kMaxPath];
    char sheetFirstPageName[plat::kMaxPath];
    char settingsFilePath[plat::kMaxPath];
    uint8_t firstOverlayBlock[kOverlayBlockSize];
    uint32_t firstOverlaySwitch;
    plat::Handle outputThread;
    plat::Handle indexFile;
    char indexFileName[plat::kMaxPath];
    std::atomic<uint32_t> indexLength; // published after the bytes it covers
    plat::Handle index2File;
    char index2FileName[plat::kMaxPath];
    std::atomic<uint32_t> index2Length;
    uint8_t documentSettings[kDocSettingsSize];
    BannerParameters bannerParameters;
    uint32_t formModuleValue;
    uint16_t firstPageMark;
    char printerName[plat::kMaxPath];
    // The job's error reports (error_report.h): how often each code came up,
    // the codes that have had their message program, and the mark by which
    // a host built from the same sources finds the counts.
    std::atomic<uint32_t> reportCounts[4];
    FlagWord reportsStarted;
    std::atomic<uint32_t> programsStarted;
    std::atomic<uint32_t> reportCountsMark;
    // Booklets: the page entries of the second index, and the bytes they
    // take, that an imposition has copied into the first index already.
    uint32_t imposedEntries;
    uint32_t imposedLength;
    // Whether a page header names the settings file in settingsFilePath:
    // then page output and the close remove it. One that no page names is
    // removed when the next settings take over.
    uint32_t settingsFileNamed;
    // The local copy of a remote overlay source, made by the index
    // validation; removed when the job closes.
    char overlayCopyPath[plat::kMaxPath];
    // Guards settingsInForce and documentSettings against the output
    // thread's copies of them (settings_lock.h).
    plat::CriticalSection *settingsLock;
    // The output thread's own copies of the two blocks; the job control
    // module is pointed at threadDocumentSettings, which only that thread
    // rewrites.
    uint8_t threadSettings[kDocSettingsSize];
    uint8_t threadDocumentSettings[kDocSettingsSize];
    // Pages that a page end has listed in the job, whatever the blank-page
    // test turned off later: 0 while no page has ended.
    uint32_t listedPages;
    // The same for the section, and the section's number in the job: a
    // section begins its count again, an orientation-only change does not.
    uint32_t sectionListed;
    uint32_t sectionNumber;
    OutputSwitches outputSwitches;
    // The switches each settings file was taken in with (output_settings.h).
    OutputSettingsTable outputSettings;
    // Reverse-order jobs: where each booklet section's own page entries end
    // in the second index (one past their group end). Its sheets follow
    // them there, imposed; the entries themselves are not turned.
    HeapArray<uint32_t> bookletRunEnds;
    // The spool files the job has created and not deleted since.
    SpoolFileOwnership ownedFiles;
    // Set when the first index gains a group end or the end of the job, or
    // the job fails (output_wake.h); made with the output thread, closed by
    // the close once the thread has ended. Null: the thread polls the clock.
    plat::Handle outputWake;
    // The pages waiting to print, as the spooler side counts them: named
    // pages listed since the first index's last group end, those listed
    // before it, and the first index's length at that group end.
    uint32_t unpublishedPages;
    uint32_t publishedPages;
    uint32_t publishedLength;
    // What the output thread has done with on its first pass: the named
    // pages of the entries it has handled (printed, or passed over when the
    // blank-page test turned them off), and the offset in the first index
    // its reading has reached, published after the pages it covers.
    std::atomic<uint32_t> outputPages;
    std::atomic<uint32_t> outputOffset;
    // Set by the output thread on its way out, on every path.
    std::atomic<bool> outputEnded;
    // A page start waits for the printing; the thread then wakes it.
    std::atomic<bool> pageStartWaiting;
    // The bound of the pages waiting to print; 0: kPagesWaitingBound.
    uint32_t pagesWaitingLimit;
    // The event a page start waiting for the printing waits on: the output
    // thread sets it as it prints groups and as it ends (output_wake.h).
    // Made with the output thread, closed with the context. Null: the page
    // start looks on the clock.
    OwnedHandle printedWake;
};
