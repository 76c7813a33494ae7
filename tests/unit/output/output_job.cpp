/*
 * Builds a job context by hand, runs the output thread over it and reads back what the thread did.
 * The constructor fills the settings blocks and creates the index; the file helpers then write
 * settings and page files and return bare names, which go into page headers and index entries.
 * Loading the job control module looks up the spy's own functions, and start() hands them the
 * configuration collected so far before it creates the thread. Context, module and temp directory
 * are shared with that thread, so they must outlast it.
 */
#include "output_job.h"

#include "../../modules/spy_jobcon.h"
#include "config/driver_ini.h"
#include "file_bytes.h"
#include "kvspool/modules.h"
#include "output/job_control.h"
#include "output/output_thread.h"
#include "records/doc_settings.h"
#include "records/page_header.h"
#include "reports.h"
#include "settings_block.h"
#include "spool/output_settings.h"
#include "spool/page_index.h"
#include "spool/spool_file.h"
#include "spool_bytes.h"
#include "stream/output_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <iterator>
#include <stdexcept>

namespace kvtest {

namespace {
constexpr uint16_t kTestModel = 1;

// no device query: the tests have no device
void FillBlock(uint8_t *block, const DriverDir &driver, int16_t copies) {
    SettingsEditor(block).model(kTestModel).driverIni(driver).noDeviceQuery().copies(copies);
}

// Returns the name without its directory, because the thread refuses index entries and header
// names that carry a path.
std::string WriteSpoolFile(JobContext &job, const void *bytes, size_t size) {
    char name[plat::kMaxPath] = {};
    plat::Handle file =
        CreateSpoolFile(job, name, kSpoolFilePrefix, plat::kGenericWrite, SpoolSignature::Without);
    if (file == plat::kInvalidHandle)
        throw std::runtime_error("cannot create a spool file");
    uint32_t written = 0;
    plat::writeFile(file, bytes, static_cast<uint32_t>(size), &written);
    plat::closeHandle(file);
    char bare[plat::kMaxPath] = {};
    BareFileName(bare, name);
    return bare;
}
} // namespace

// The count follows the type byte low byte first: repeat(2) gives 05 02 00 00 00. The closing 255
// is not added; the caller appends it with endGroup().
Index &Index::repeat(uint32_t count) {
    byte(0x05);
    for (int i = 0; i < 4; ++i)
        byte(static_cast<uint8_t>(count >> (8 * i)));
    return *this;
}

Index &Index::named(uint8_t type, const std::string &name) {
    const std::string entry = IndexEntry(type, name);
    bytes_.insert(bytes_.end(), entry.begin(), entry.end());
    return *this;
}

struct OutputJob::Spy {
    SpyJobconResetFunction reset;
    SpyJobconConfigureFunction configure;
    SpyJobconCallsFunction calls;
    SpyJobconLogFunction log;
    SpyJobconConfig config{};
};

OutputJob::OutputJob() {
    plat::fault::setClockDivisor(50);
    // Modules are only named here and loaded by load(), so a test can name another one until then.
    driver_.addModule("JobConModule", "spy_jobcon");
    driver_.addModule("SplResourceModule", "spy_resources");
    driver_.setValue("DispMsgModule", "kvmsgprog");
    JobContext &job = *job_;
    job.jobId = 7;
    job.copies = 1;
    job.printerHandle = printer_.handle();
    job.bannerParameters.copyCounter = 1;
    // Both blocks start with one copy. The footer total is multiplied by the count in force: three
    // pages with 2 set there give 6.
    FillBlock(job.settingsInForce, driver_, 1);
    FillBlock(job.documentSettings, driver_, 1);
    job.indexFile = job_.createIndex(job.indexFileName);
    if (job.indexFile == plat::kInvalidHandle)
        throw std::runtime_error("cannot create the index");
}

OutputJob::~OutputJob() {
    // The thread must have ended first: it still uses the stream, the context and the module's
    // code, all released below or with the members.
    join();
    JobContext &job = *job_;
    if (job.outputStream)
        DestroyOutputStream(job.outputStream);
    FreeModule(job.jobControlModule);
    // the index, the lock and the temp-file security go with job_
}

std::string OutputJob::settings(const std::string &tag, int16_t copies, uint32_t size) {
    const std::string name = unnotedSettings(tag, copies, size);
    if (!NoteOutputSettings(*job_, name.c_str()))
        throw std::runtime_error("cannot note the output settings");
    return name;
}

// The block is always filled whole and cut on writing. With size 1000 the file ends before the tag
// at byte 1280 and is too short to be read as a block.
std::string OutputJob::unnotedSettings(const std::string &tag, int16_t copies, uint32_t size) {
    SettingsBlock block;
    FillBlock(block.data(), driver_, copies);
    block.text(kSpyTagOffset, tag.substr(0, kSpyTagSize));
    const std::string bytes = Signature() + block.str(size);
    return WriteSpoolFile(*job_, bytes.data(), bytes.size());
}

std::string OutputJob::page(const std::string &settingsName, const PageContent &content) {
    PageHeader header = SignedPageHeader(settingsName);
    header.overlaySwitch = content.overlaySwitch;
    header.headerFlags = content.headerFlags;
    std::string bytes = Bytes(header);
    bytes += content.data;
    // The explicit length is needed, since without it the literal would count as an empty string.
    // These four bytes end the page file and are not part of the page data the example module
    // passes on.
    bytes.append("\0\0\0\0", 4);
    return WriteSpoolFile(*job_, bytes.data(), bytes.size());
}

std::string OutputJob::rawFile(const std::string &bytes) {
    return WriteSpoolFile(*job_, bytes.data(), bytes.size());
}

void OutputJob::append(const Index &index) {
    if (!AppendIndex(*job_, index.bytes().data(), static_cast<uint32_t>(index.bytes().size()),
                     kTargetFirst))
        throw std::runtime_error("cannot append to the index");
}

// Also returns 1 for a module that is no spy; then spy_ stays empty, log() and calls() give
// nothing, and the hooks throw.
int OutputJob::load() {
    if (!LoadJobControlModule(*job_))
        return 0;
    plat::Module module = job_->jobControlModule;
    spy_ = std::make_unique<Spy>();
    spy_->reset =
        reinterpret_cast<decltype(spy_->reset)>(plat::getProcAddress(module, "SpyJobconReset"));
    spy_->configure = reinterpret_cast<decltype(spy_->configure)>(
        plat::getProcAddress(module, "SpyJobconConfigure"));
    spy_->calls =
        reinterpret_cast<decltype(spy_->calls)>(plat::getProcAddress(module, "SpyJobconCalls"));
    spy_->log = reinterpret_cast<decltype(spy_->log)>(plat::getProcAddress(module, "SpyJobconLog"));
    // Set before the spy check, so that start() does not load a module without spy functions a
    // second time.
    loaded_ = true;
    if (!spy_->reset || !spy_->configure || !spy_->calls || !spy_->log) {
        // a module that is no spy: nothing to record
        spy_.reset();
        return 1;
    }
    spy_->reset();
    return 1;
}

void OutputJob::start() {
    if (!loaded_ && !load())
        throw std::runtime_error("cannot load the job control module");
    // Done before the thread exists, so the hooks are in place at its first call to the module.
    if (spy_)
        spy_->configure(&spy_->config);
    TakeOutputSwitches(*job_);
    uint32_t id = 0;
    thread_ = plat::createThread(&OutputThreadStart, job_.get(), &id);
    if (!thread_)
        throw std::runtime_error("cannot start the output thread");
}

void OutputJob::join() {
    // Makes a second call harmless, such as the destructor's after run().
    if (!thread_)
        return;
    // a thread that does not end by itself is asked to stop, as a close would
    if (plat::backendOps().waitForSingleObject(thread_, 20000) != plat::kWaitObject0) {
        ADD_FAILURE() << "the output thread did not end";
        job_->jobFlags.set(kJobFailed);
        // No time limit here: returning while the thread runs would let the destructor free what
        // it uses.
        plat::backendOps().waitForSingleObject(thread_, plat::kInfinite);
    }
    plat::closeHandle(thread_);
    thread_ = nullptr;
}

void OutputJob::run() {
    start();
    join();
}

Lines OutputJob::log() {
    Lines lines;
    if (!spy_)
        return lines;
    std::string text = spy_->log();
    const std::string dir = temp_.path() + plat::kPathSeparator;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        // Without a final newline end is npos, and substr takes the rest: "a\nb" gives "a", then
        // "b".
        std::string line = text.substr(at, end - at);
        // Ends because dir holds at least the separator, so each round shortens the line. Expected
        // lines can then use bare page names.
        for (size_t p; (p = line.find(dir)) != std::string::npos;)
            line.erase(p, dir.size());
        lines.push_back(line);
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

uint32_t OutputJob::calls(uint32_t ordinal) {
    return spy_ ? spy_->calls(ordinal) : 0;
}

void OutputJob::onPage(void (*fn)(uint32_t, void *), void *context) {
    // Loading comes first because the configuration lives in the spy. The result can be ignored: a
    // failed load leaves spy_ empty too, and the check below throws.
    if (!loaded_)
        load();
    if (!spy_)
        throw std::runtime_error("the job control module is no spy");
    spy_->config.onPage = fn;
    spy_->config.context = context;
}

// Counts from 1. The refused call is still logged: failPageAt(2) leaves two page lines.
void OutputJob::failPageAt(uint32_t nth) {
    if (!loaded_)
        load();
    if (!spy_)
        throw std::runtime_error("the job control module is no spy");
    spy_->config.failPageAt = nth;
}

void OutputJob::failOpenAt(uint32_t nth) {
    if (!loaded_)
        load();
    if (!spy_)
        throw std::runtime_error("the job control module is no spy");
    spy_->config.failOpenAt = nth;
}

std::vector<std::string> OutputJob::reports() const {
    return kvtest::ReportedCodes();
}

bool OutputJob::exists(const std::string &name) const {
    return std::filesystem::exists(temp_.file(name));
}

std::string OutputJob::read(const std::string &name) const {
    return ReadFile(temp_.file(name));
}

std::string JobFooter() {
    // The literal is split after \x1d because the digit 2 would otherwise be read as part of the
    // hex escape.
    static const char footer[] = "\x1d"
                                 "2kvs{I"
                                 "A\0"
                                 "\x1b\x01@KJL \n@KJL EJ \n\x1b\x01@KJL \n";
    // The length comes from the array, less its terminator, since the footer holds a zero byte at
    // which a plain C string would stop.
    return std::string(footer, sizeof footer - 1);
}

std::string JobHeaderStart() {
    return "\x1b\x01@KJL \n@KJL STARTJOB";
}

bool WaitFor(bool (*pred)(void *), void *context) {
    // 400 sleeps of 5 ms make the two seconds; the time pred takes comes on top.
    for (int i = 0; i < 400; ++i) {
        if (pred(context))
            return true;
        plat::backendOps().sleep(5);
    }
    // One last look, so a condition met during the final sleep still counts.
    return pred(context);
}

} // namespace kvtest
