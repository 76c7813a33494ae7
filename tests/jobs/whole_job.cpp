#include "whole_job.h"

#include "../modules/spy_jobcon.h"
#include "jobcon_frames.h"
#include "kvspool/hooks.h"
#include "kvspool/modules.h"
#include "reports.h"
#include "settings_block.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <stdexcept>

namespace jobtest {

namespace {

using S = DocSettings;

// The path is ignored, so once reportRemote() has installed this, every drive asked about counts
// as remote.
uint32_t FakeRemoteDriveType(const char *) {
    return plat::kDriveRemote;
}

using kvtest::Le32;

// Names a settings block in a frame: the tag, then "/c" and the copy count when that is above one.
// Tag S1 with three copies gives "S1/c3", with one copy just "S1". The block must reach past both
// fields, as the count is indexed without a bounds check.
std::string TagOf(const std::string &block) {
    std::string tag = block.substr(kSpyTagOffset, kSpyTagSize);
    // The field has a fixed size and is padded with zeros; without this cut the zeros would stay
    // in the string and no comparison with a literal would match.
    tag.resize(std::strlen(tag.c_str()));
    const int copies = static_cast<uint8_t>(block[S::kCopyCount]) |
                       static_cast<uint8_t>(block[S::kCopyCount + 1]) << 8;
    if (copies > 1)
        tag += "/c" + std::to_string(copies);
    return tag;
}

// A final line without a newline is kept and a final newline adds no empty line, while empty lines
// in between stay: "a\n\nb" gives "a", "" and "b".
Lines SplitLines(const std::string &text) {
    Lines lines;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

} // namespace

// A record is a four-byte head followed by the settings block. The type goes in byte 0; bytes 2
// and 3 hold the tail length and stay zero until tail() is called.
Record::Record(const kvtest::DriverDir &driver, const std::string &name, uint8_t type)
    : bytes_(4 + kDocSettingsSize, 0) {
    bytes_[0] = type;
    kvtest::SettingsEditor(block()).driverIni(driver).model(kModelPlain);
    dword(S::kFirstSizeA, 2100);
    dword(S::kFirstSizeB, 2970);
    dword(S::kSecondSizeA, 4960);
    dword(S::kSecondSizeB, 7015);
    word(S::kOrientation, 1);
    // the tests have no device to ask
    kvtest::SettingsEditor(block()).copies(1).noDeviceQuery();
    tag(name);
}

Record &Record::byte(uint32_t offset, uint8_t value) {
    kvtest::SettingsEditor(block()).byte(offset, value);
    return *this;
}
Record &Record::word(uint32_t offset, uint16_t value) {
    kvtest::SettingsEditor(block()).word(offset, value);
    return *this;
}
Record &Record::dword(uint32_t offset, uint32_t value) {
    kvtest::SettingsEditor(block()).dword(offset, value);
    return *this;
}
Record &Record::tag(const std::string &name) {
    kvtest::SettingsEditor(block())
        .fill(kSpyTagOffset, kSpyTagSize, 0)
        .text(kSpyTagOffset, name.substr(0, kSpyTagSize - 1));
    return *this;
}
Record &Record::tail(uint16_t length) {
    bytes_[2] = static_cast<uint8_t>(length);
    bytes_[3] = static_cast<uint8_t>(length >> 8);
    bytes_.resize(4 + kDocSettingsSize + ((length + 3u) & ~3u), 0x33);
    return *this;
}
Record &Record::layout(uint16_t code) {
    orBits(S::kLayoutFlags, S::kLayoutOn);
    return word(S::kLayoutCode, code);
}
Record &Record::duplex() {
    return orBits(S::kLayoutFlags, S::kLayoutDuplex);
}
Record &Record::reverse() {
    return orBits(S::kLayoutByte, S::kLayoutByteReverseOrder);
}
Record &Record::booklet(uint16_t explicitSheets) {
    layout(2);
    if (explicitSheets) {
        dword(S::kBookletBits, S::kBookletExplicitSignature);
        word(S::kSignatureSize, explicitSheets);
    }
    return *this;
}
Record &Record::signature(uint16_t sheets) {
    uint32_t bits = S(block()).bookletBits();
    if (sheets)
        bits |= S::kBookletExplicitSignature;
    else
        bits &= ~S::kBookletExplicitSignature;
    dword(S::kBookletBits, bits);
    return word(S::kSignatureSize, sheets);
}
Record &Record::leadingBlankHalfSheet(bool on) {
    uint32_t bits = S(block()).dword(S::kOptionBits);
    if (on)
        bits |= S::kOptionBlankHalfSheet;
    else
        bits &= ~S::kOptionBlankHalfSheet;
    return dword(S::kOptionBits, bits);
}
Record &Record::systemCopies(int16_t copies) {
    kvtest::SettingsEditor(block()).word(S::kCopyMode, 1).copies(copies);
    return *this;
}
Record &Record::printerCopies(int16_t copies) {
    kvtest::SettingsEditor(block()).word(S::kCopyMode, 2).copies(copies);
    return *this;
}
Record &Record::blankPageTest() {
    return orBits(S::kExtraFlags, S::kExtraBlankPageTest);
}
Record &Record::overlay(const std::string &source, bool firstPageOnly) {
    orBits(S::kLayoutByte, S::kLayoutBytePageOverlay);
    if (firstPageOnly)
        orBits(S::kLayoutByte, S::kLayoutByteFirstPageOnly);
    kvtest::SettingsEditor(block()).text(S::kOverlayBlock + S::kOverlayPathStart, source + '\0');
    return *this;
}
Record &Record::turned() {
    dword(S::kFirstSizeA, 2970);
    dword(S::kFirstSizeB, 2100);
    dword(S::kSecondSizeA, 7015);
    dword(S::kSecondSizeB, 4960);
    return word(S::kOrientation, 2);
}
Record &Record::turn() {
    const S now(block());
    const uint32_t firstA = now.firstSizeA(), firstB = now.firstSizeB();
    const uint32_t secondA = now.secondSizeA(), secondB = now.secondSizeB();
    const uint16_t orientation = now.orientation();
    dword(S::kFirstSizeA, firstB);
    dword(S::kFirstSizeB, firstA);
    dword(S::kSecondSizeA, secondB);
    dword(S::kSecondSizeB, secondA);
    return word(S::kOrientation, orientation == 2 ? 1 : 2);
}
Record &Record::formReplay() {
    return word(S::kReplayCode, 2);
}

// The text takes at most eight bytes: a shorter one is padded with zeros, one of eight or more has
// no terminator.
std::vector<uint8_t> Marker(uint32_t count, const char *text) {
    std::vector<uint8_t> marker(16, 0);
    marker[0] = 23;
    std::memcpy(&marker[4], &count, 4);
    std::memcpy(&marker[8], text, std::min<size_t>(std::strlen(text), 8));
    return marker;
}

// The two function pointers lead into the loaded module and are valid only until it is freed.
struct WholeJob::Spy {
    plat::Module module = nullptr;
    SpyJobconResetFunction reset = nullptr;
    SpyJobconLogFunction log = nullptr;
};

WholeJob::WholeJob(Module module) : replayPath_(scratch_.file("replay.bin")) {
    faults_.table().writeFile = [](plat::Handle file, const void *bytes, uint32_t count,
                                   uint32_t *written) {
        const plat::PlatformOps &next = kvtest::DoubleNext<Faults>();
        // Null means that no file is chosen; without the first test, a write to a null handle
        // would match it and fail here.
        if (file != nullptr && file == kvtest::DoubleState<Faults>().writesTo.load()) {
            if (written)
                *written = 0;
            next.setLastError(plat::kErrorWriteFault);
            return 0;
        }
        return next.writeFile(file, bytes, count, written);
    };
    faults_.table().waitForSingleObject = [](plat::Handle thread, uint32_t milliseconds) {
        const plat::PlatformOps &next = kvtest::DoubleNext<Faults>();
        std::atomic<int> &waits = kvtest::DoubleState<Faults>().waits;
        // The exchange lets one caller use up each failure even when several threads wait at once,
        // and the count never drops below zero. With a count of 1 the first wait fails and the
        // next goes through.
        for (int left = waits.load(); left > 0; left = waits.load())
            if (waits.compare_exchange_weak(left, left - 1)) {
                next.setLastError(plat::kErrorInvalidHandle);
                return plat::kWaitFailed;
            }
        return next.waitForSingleObject(thread, milliseconds);
    };
    faults_.install();
    if (module == Module::Spy)
        driver_.addModule("JobConModule", "spy_jobcon");
    else
        driver_.addStandIn("JobConModule", "kvjobcon");
    driver_.addModule("SplResourceModule", "spy_resources");
    driver_.addModule("Form3Module", "spy_form");
    driver_.setValue("DispMsgModule", "kvmsgprog");
    env_.push_back(
        std::make_unique<kvtest::ScopedEnv>("KV_SPY_FORM_LOG", scratch_.file("form.log")));
    env_.push_back(std::make_unique<kvtest::ScopedEnv>("KV_SPY_FORM_FILE", replayPath_));
    if (module == Module::Spy) {
        // The job loads the same file: the spy's record is the one the job
        // writes to, kept here until after the job has unloaded it.
        spy_ = std::make_unique<Spy>();
        const std::string path = driver_.file(kvtest::moduleFileName("spy_jobcon"));
        spy_->module = plat::backendOps().loadLibrary(path.c_str());
        if (!spy_->module)
            throw std::runtime_error("cannot load the spy job control module");
        spy_->reset = reinterpret_cast<decltype(spy_->reset)>(
            plat::backendOps().getProcAddressByName(spy_->module, "SpyJobconReset"));
        spy_->log = reinterpret_cast<decltype(spy_->log)>(
            plat::backendOps().getProcAddressByName(spy_->module, "SpyJobconLog"));
        if (!spy_->reset || !spy_->log)
            throw std::runtime_error("the spy module lacks its accessors");
        spy_->reset();
    }
}

WholeJob::~WholeJob() {
    // the job goes while the recorder and the seam are still in place
    close();
    seam_.reset();
    remote_.reset();
    // Freed last, so spyLog() still works after close().
    if (spy_ && spy_->module)
        plat::backendOps().freeLibrary(spy_->module);
}

// The failure lasts until another handle, or null for none, is set.
void WholeJob::failWritesTo(plat::Handle file) {
    faults_.state().writesTo = file;
}

// Sets the count rather than adding to it, so two calls before a wait still fail only one.
void WholeJob::failNextWait() {
    faults_.state().waits = 1;
}

void WholeJob::keepFiles() {
    fixture_.registry().setDword(kvtest::RegistryRoot::captureKey(), "KVCLUE", 2);
}

void WholeJob::reportRemote() {
    remote_ = std::make_unique<kvtest::OpsOverride>();
    remote_->table().getDriveType = FakeRemoteDriveType;
    remote_->install();
}

bool WholeJob::start() {
    if (!seam_) {
        seam_ = std::make_unique<plat::fault::Scope>();
        plat::fault::setClockDivisor(50);
        // Armed before the job starts, so that calls made during the start already count towards
        // the rule. A later start() finds the seam in place and arms nothing.
        if (armed_)
            plat::fault::arm(startRule_);
    }
    return fixture_.start() != nullptr;
}

// The count starts at zero, so the caller gets a defined value even if the call fails without
// setting one.
int WholeJob::write(const void *bytes, uint32_t count, uint32_t *written) {
    uint32_t taken = 0;
    int result = DrvSplWritePrinter(fixture_.handle(), const_cast<void *>(bytes), count, &taken);
    if (written)
        *written = taken;
    return result;
}

int WholeJob::write(const std::vector<uint8_t> &bytes, uint32_t *written) {
    return write(bytes.data(), static_cast<uint32_t>(bytes.size()), written);
}

int WholeJob::startPage() {
    return DrvSplStartPage(fixture_.handle());
}

int WholeJob::endPage() {
    return DrvSplEndPage(fixture_.handle());
}

// The label must not contain '#', because Frames() reads it up to that sign. The flags follow the
// padding as four bytes, lowest first, so 6000 data bytes make a write of 6004.
int WholeJob::page(const std::string &label, uint32_t flags, uint32_t dataBytes) {
    std::string data = label + "#";
    if (data.size() < dataBytes)
        data.resize(dataBytes, '.');
    for (int i = 0; i < 4; ++i)
        data += static_cast<char>(flags >> (8 * i));
    // Each step runs even if one before it failed, and the result is 1 only if all succeeded. The
    // bitwise "and" relies on success being exactly 1.
    int ok = startPage();
    uint32_t written = 0;
    ok &= write(data.data(), static_cast<uint32_t>(data.size()), &written);
    ok &= written == data.size() ? 1 : 0;
    ok &= endPage();
    return ok;
}

void WholeJob::endDoc() {
    DrvSplEndDoc(fixture_.handle());
}

void WholeJob::abort() {
    DrvSplAbort(fixture_.handle());
}

void WholeJob::close() {
    if (fixture_.started())
        countedAtClose_ = kvtest::CountedReports(fixture_.context());
    fixture_.close();
}

std::string WholeJob::output() const {
    return const_cast<WholeJob *>(this)->fixture_.printer().output();
}

Lines WholeJob::frames() const {
    return Frames(output());
}

Lines WholeJob::reports() const {
    return kvtest::ReportedCodes();
}

Lines WholeJob::countedReports() const {
    return fixture_.started() ? kvtest::CountedReports(fixture_.context()) : countedAtClose_;
}

Lines WholeJob::spyLog() const {
    if (!spy_)
        return {};
    Lines lines = SplitLines(spy_->log());
    const std::string dir = fixture_.dir().path() + plat::kPathSeparator;
    // The scratch directory is cut out wherever it occurs, leaving bare file names that a test can
    // spell out.
    for (std::string &line : lines)
        for (size_t p; (p = line.find(dir)) != std::string::npos;)
            line.erase(p, dir.size());
    return lines;
}

Lines WholeJob::formLog() const {
    Lines lines = kvtest::readLines(scratch_.file("form.log"));
    for (std::string &line : lines) // the form parameters are not looked at here
        if (size_t p = line.find(" form="); p != std::string::npos)
            line.erase(p);
    return lines;
}

Lines Frames(const std::string &output) {
    Lines frames;
    bool cut = false;
    for (const kvtest::JobconFrame &f : kvtest::JobconFrames(output, output.size(), &cut)) {
        const char kind = f.kind;
        const std::string &payload = f.payload;
        switch (kind) {
        case 'O':
        case 'S':
            frames.push_back(std::string(1, kind) + ":" + TagOf(payload));
            break;
        case 'P':
        case 'B': {
            // The page's data begins at byte 8 of the payload: with '#' found at 9, the label is
            // the one character before it.
            std::string frame =
                kind == 'P' ? "P:" + payload.substr(8, payload.find('#', 8) - 8) : std::string("B");
            // The flags word sits at byte 4, and the size test keeps a shorter blank frame from
            // being read past its end.
            if (payload.size() >= 8 && (Le32(payload, 4) & 0x2))
                frame += "^";
            frames.push_back(frame);
            break;
        }
        default:
            frames.push_back(std::string(1, kind));
            break;
        }
    }
    // An extra entry makes output that stops inside a frame differ from that of a complete job.
    if (cut)
        frames.push_back("<cut>");
    return frames;
}

} // namespace jobtest
