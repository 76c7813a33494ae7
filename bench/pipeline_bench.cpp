// The whole pipeline measured against the raw copy it replaces.
//
// Generated jobs go through the library's exported hook operations with a
// host printer whose writePrinter appends to a file, a driver ini naming the
// stand-in modules of the build tree, a registry root and a temp directory of
// the benchmark's own. Every job runs in a child process of its own (this
// program started again with --child), so that its peak memory is its own.
// Each figure is set against a reference measured in the same run: a real
// `cat` process copying the same page bytes into a file, and the library's
// direct mode.
//
//   kvspool_pipeline_bench [--quick] [--repeat N] [--dir DIR] [--driver DIR]
//                          [--only SECTIONS] [--jobcon FILE]
//
// SECTIONS is a comma list of throughput, perpage, latency, onepage,
// scaling, concurrency, memory, pace (default: all). The pace section runs
// with --jobcon libkvjobcon_slow.so (a module that takes a set time for each
// page, $KVBENCH_PAGE_US microseconds) to measure a printer slower than the
// spooler side: the spool files waiting, and whether every page came out once
// ($KVBENCH_PACE_PAGES pages, 100000 when unset).
//
// Every table gives the machine's load average over the last minute as its
// figures were printed (from /proc/loadavg), so that a figure taken on a busy
// machine can be judged.
#include "kvspool/hooks.h"
#include "kvspool/host.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------------------
// Clocks and small helpers

int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

[[noreturn]] void Fail(const std::string &what) {
    std::fprintf(stderr, "pipeline_bench: %s\n", what.c_str());
    std::exit(2);
}

int64_t CpuNs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto ns = [](const timeval &t) { return int64_t(t.tv_sec) * 1000000000 + t.tv_usec * 1000; };
    return ns(usage.ru_utime) + ns(usage.ru_stime);
}

long MaxRssKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void WriteAll(int fd, const void *bytes, size_t n) {
    auto *p = static_cast<const uint8_t *>(bytes);
    while (n > 0) {
        ssize_t done = ::write(fd, p, n);
        if (done <= 0)
            Fail("write failed");
        p += done;
        n -= size_t(done);
    }
}

// A 64-bit hash of a file, read in 64 KiB pieces, so that runs before and
// after a change can be compared byte for byte without keeping the output.
uint64_t HashFile(const std::string &path, uint64_t &size) {
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0)
        Fail("cannot read " + path);
    static uint8_t buffer[1 << 16];
    uint64_t h = 1469598103934665603ull;
    size = 0;
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        for (ssize_t i = 0; i < n; ++i)
            h = (h ^ buffer[i]) * 1099511628211ull;
        size += uint64_t(n);
    }
    ::close(fd);
    return h;
}

// ---------------------------------------------------------------------------
// Generated jobs

constexpr uint32_t kSettingsSize = 1312;
constexpr uint32_t kSettingsRecordSize = 4 + kSettingsSize;

// Floor: the work of one file per page done with raw system calls alone
// (FloorJob below), the least that this design of the pipeline can cost.
enum class Kind { Pipeline, Direct, Booklet, Floor };

const char *KindName(Kind kind) {
    switch (kind) {
    case Kind::Pipeline:
        return "pipeline";
    case Kind::Direct:
        return "direct";
    case Kind::Booklet:
        return "booklet";
    case Kind::Floor:
        return "floor";
    }
    return "?";
}

Kind KindOf(const std::string &name) {
    if (name == "direct")
        return Kind::Direct;
    if (name == "booklet")
        return Kind::Booklet;
    if (name == "floor")
        return Kind::Floor;
    return Kind::Pipeline;
}

struct JobSpec {
    Kind kind = Kind::Pipeline;
    uint32_t pages = 0;
    uint32_t pageBytes = 0;
    uint32_t jobs = 1;    // jobs at once, each on a thread and printer of its own
    uint32_t pauseMs = 0; // the second page waits this long inside its page
    uint32_t rounds = 1;  // jobs one after another in the same process
    uint32_t dirs = 1;    // temp directories the jobs are spread over
    // A page the library refuses is counted and the job goes on, as a
    // spooler's does; the spool files are watched and the pages printed
    // counted.
    bool watch = false;
};

void Put16(uint8_t *at, uint16_t v) {
    at[0] = uint8_t(v);
    at[1] = uint8_t(v >> 8);
}

void Put32(uint8_t *at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        at[i] = uint8_t(v >> (8 * i));
}

// A document settings record: model 1, one copy printed by the printer, no
// device query, one page per sheet or a booklet of the whole job.
std::vector<uint8_t> SettingsRecord(Kind kind, const std::string &iniPath) {
    std::vector<uint8_t> record(kSettingsRecordSize, 0);
    record[0] = 17;
    uint8_t *s = record.data() + 4;
    Put16(s + 0, 1);  // model resource id
    Put16(s + 38, 9); // A4
    Put16(s + 40, 1); // copies
    if (iniPath.size() >= 260)
        Fail("driver ini path too long: " + iniPath);
    std::memcpy(s + 56, iniPath.data(), iniPath.size());
    if (kind == Kind::Booklet) {
        s[658] = 0x08;     // layout on
        Put16(s + 682, 2); // booklet, the whole job as one signature
    }
    s[701] = 0x04; // no device query
    return record;
}

// The 16-byte marker that switches a job into direct mode and announces the
// bytes that follow it.
std::vector<uint8_t> DirectMarker(uint32_t count) {
    std::vector<uint8_t> marker(16, 0);
    marker[0] = 23;
    Put32(marker.data() + 4, count);
    std::memcpy(marker.data() + 8, "KORVA", 5);
    return marker;
}

// Page data: a fixed filler with the page number stamped at its start and
// the four trailing page-flag bytes 0 (a page with something on it).
class PageMaker {
public:
    explicit PageMaker(uint32_t bytes) : page_(bytes) {
        for (uint32_t i = 0; i < bytes; ++i)
            page_[i] = uint8_t(i % 251);
        if (bytes >= 4)
            std::memset(page_.data() + bytes - 4, 0, 4);
    }
    const uint8_t *page(uint32_t number) {
        char stamp[16];
        std::snprintf(stamp, sizeof stamp, "KVPG%08" PRIu32, number);
        std::memcpy(page_.data(), stamp, std::min<size_t>(12, page_.size()));
        return page_.data();
    }
    uint32_t size() const { return uint32_t(page_.size()); }

private:
    std::vector<uint8_t> page_;
};

std::string Stamp(uint32_t number) {
    char stamp[16];
    std::snprintf(stamp, sizeof stamp, "KVPG%08" PRIu32, number);
    return stamp;
}

// ---------------------------------------------------------------------------
// The host printer: the spooler's side of one job

// Each temp directory belongs to a driver name of its own (its registry key
// names the directory as "TempFilePath").
std::string DriverName(uint32_t dir) {
    return "KV Bench Driver " + std::to_string(dir);
}

std::string SpoolDir(const std::string &root, uint32_t dir) {
    return root + "/spool/d" + std::to_string(dir);
}

// As many as the most jobs at once: each of them can have one of its own.
constexpr uint32_t kSpoolDirs = 16;

std::u16string Utf16(const char *text) {
    std::u16string out;
    for (const char *p = text; *p; ++p)
        out.push_back(char16_t(uint8_t(*p)));
    return out;
}

// Notes when a page's stamp first passes through the printer writes, also
// when a write boundary cuts it.
class StampWatch {
public:
    explicit StampWatch(uint32_t page) : stamp_(Stamp(page)) {}
    void look(const char *bytes, uint32_t count) {
        if (seenNs_.load(std::memory_order_relaxed) != 0)
            return;
        const size_t n = stamp_.size();
        std::string edge = carry_ + std::string(bytes, std::min<size_t>(count, n));
        if (edge.find(stamp_) != std::string::npos || memmem(bytes, count, stamp_.data(), n)) {
            seenNs_.store(NowNs(), std::memory_order_release);
            return;
        }
        carry_ = count >= n ? std::string(bytes + count - (n - 1), n - 1)
                            : edge.substr(edge.size() > n - 1 ? edge.size() - (n - 1) : 0);
    }
    int64_t seenNs() const { return seenNs_.load(std::memory_order_acquire); }

private:
    std::string stamp_, carry_;
    std::atomic<int64_t> seenNs_{0};
};

class BenchPrinter {
public:
    BenchPrinter(const std::string &outputPath, uint32_t pages, uint32_t jobId, uint32_t dir)
        : path_(outputPath), pages_(pages), jobId_(jobId), first_(1), last_(pages),
          driver_(Utf16(DriverName(dir).c_str())) {
        fd_ = ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd_ < 0)
            Fail("cannot create " + outputPath);
        document_ = Utf16(("bench job " + std::to_string(jobId)).c_str());
        record_.size = sizeof record_;
        record_.context = this;
        record_.getPrinter = GetPrinter;
        record_.getJob = GetJob;
        record_.writePrinter = WritePrinter;
    }
    ~BenchPrinter() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    BenchPrinter(const BenchPrinter &) = delete;
    BenchPrinter &operator=(const BenchPrinter &) = delete;

    KvHandle handle() { return &record_; }
    uint32_t jobId() const { return jobId_; }
    const std::string &path() const { return path_; }
    // When the first page's stamp reached writePrinter (0: not yet).
    int64_t firstPageNs() const { return first_.seenNs(); }
    // When the last page's stamp reached writePrinter (0: not yet).
    int64_t lastPageNs() const { return last_.seenNs(); }
    uint64_t writeCalls() const { return writeCalls_; }
    // When writePrinter was last called (the job's footer, at the end).
    int64_t lastWriteNs() const { return lastWriteNs_.load(std::memory_order_acquire); }

private:
    static int GetPrinter(void *context, KvPrinterInfo *info) {
        auto *self = static_cast<BenchPrinter *>(context);
        static const std::u16string printer = Utf16("KV Bench Printer");
        static const std::u16string comment = Utf16("pipeline benchmark");
        info->printerName = reinterpret_cast<const uint16_t *>(printer.c_str());
        info->driverName = reinterpret_cast<const uint16_t *>(self->driver_.c_str());
        info->comment = reinterpret_cast<const uint16_t *>(comment.c_str());
        return 1;
    }
    static int GetJob(void *context, uint32_t, KvJobInfo *info) {
        auto *self = static_cast<BenchPrinter *>(context);
        static const std::u16string printer = Utf16("KV Bench Printer");
        static const std::u16string user = Utf16("bench");
        std::memset(info, 0, sizeof *info);
        info->printerName = reinterpret_cast<const uint16_t *>(printer.c_str());
        info->userName = reinterpret_cast<const uint16_t *>(user.c_str());
        info->document = reinterpret_cast<const uint16_t *>(self->document_.c_str());
        const uint16_t submitted[8] = {2024, 1, 2, 2, 10, 0, 0, 0};
        std::memcpy(info->submitted, submitted, sizeof submitted);
        info->priority = 1;
        info->totalPages = self->pages_;
        return 1;
    }
    static int WritePrinter(void *context, const void *bytes, uint32_t count, uint32_t *written) {
        auto *self = static_cast<BenchPrinter *>(context);
        ++self->writeCalls_;
        self->lastWriteNs_.store(NowNs(), std::memory_order_release);
        self->first_.look(static_cast<const char *>(bytes), count);
        self->last_.look(static_cast<const char *>(bytes), count);
        WriteAll(self->fd_, bytes, count);
        *written = count;
        return 1;
    }
    KvHostPrinter record_{};
    std::string path_;
    uint32_t pages_;
    uint32_t jobId_;
    int fd_ = -1;
    std::u16string document_;
    StampWatch first_, last_;
    std::u16string driver_;
    uint64_t writeCalls_ = 0;
    std::atomic<int64_t> lastWriteNs_{0};
};

// ---------------------------------------------------------------------------
// One job through the hook operations

struct JobTimes {
    int64_t startNs = 0;
    int64_t firstEndPageNs = 0; // entry of the first DrvSplEndPage
    int64_t firstPageNs = 0;    // the first page's stamp at writePrinter
    int64_t lastPageNs = 0;     // the last page's stamp at writePrinter
    int64_t endDocNs = 0;       // entry of DrvSplEndDoc
    int64_t endDocDoneNs = 0;   // its return
    int64_t closedNs = 0;       // DrvSplClose returned
    int64_t footerNs = 0;       // the last printer write of the job
};

// Refusals of a watched job, which goes on after them.
struct Refusals {
    uint32_t startPage = 0, write = 0, endPage = 0;
};

void Write(KvHandle job, const void *bytes, uint32_t count, const char *what,
           Refusals *refusals = nullptr) {
    uint32_t written = 0;
    if (DrvSplWritePrinter(job, const_cast<void *>(bytes), count, &written))
        return;
    if (!refusals)
        Fail(std::string("DrvSplWritePrinter failed: ") + what);
    ++refusals->write;
}

// The files of a directory, counted every few milliseconds while a job
// runs: the most seen.
class FileWatch {
public:
    explicit FileWatch(const std::string &dir)
        : dir_(dir), thread_([this] {
              while (!stop_.load(std::memory_order_relaxed)) {
                  most_ = std::max(most_, count());
                  std::this_thread::sleep_for(std::chrono::milliseconds(5));
              }
          }) {}
    ~FileWatch() { finish(); }
    size_t finish() {
        if (thread_.joinable()) {
            stop_.store(true, std::memory_order_relaxed);
            thread_.join();
        }
        return most_;
    }

private:
    size_t count() const {
        size_t n = 0;
        std::error_code error;
        for (fs::directory_iterator it(dir_, error), end; !error && it != end; it.increment(error))
            ++n;
        return n;
    }
    std::string dir_;
    std::atomic<bool> stop_{false};
    size_t most_ = 0;
    std::thread thread_;
};

// The pages whose stamp the printer output holds: how many once, how many
// more than once.
void CountStamps(const std::string &path, uint32_t pages, uint32_t &once, uint32_t &twice) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> seen(size_t(pages) + 1, 0);
    // read in pieces; a stamp cut by a piece's end is found in the next
    std::string bytes;
    std::vector<char> piece(1 << 20);
    while (in.read(piece.data(), std::streamsize(piece.size())) || in.gcount() > 0) {
        bytes.append(piece.data(), size_t(in.gcount()));
        size_t at = bytes.find("KVPG");
        for (; at != std::string::npos && at + 12 <= bytes.size();
             at = bytes.find("KVPG", at + 4)) {
            const uint32_t page =
                uint32_t(std::strtoul(bytes.substr(at + 4, 8).c_str(), nullptr, 10));
            if (page >= 1 && page <= pages && seen[page] < 2)
                ++seen[page];
        }
        bytes.erase(0, at == std::string::npos ? (bytes.size() > 11 ? bytes.size() - 11 : 0) : at);
    }
    once = twice = 0;
    for (uint32_t page = 1; page <= pages; ++page) {
        once += seen[page] >= 1;
        twice += seen[page] >= 2;
    }
}

JobTimes RunJob(const JobSpec &spec, const std::string &iniPath, BenchPrinter &printer,
                Refusals *refusals = nullptr) {
    JobTimes t;
    const std::vector<uint8_t> settings = SettingsRecord(spec.kind, iniPath);
    const std::vector<uint8_t> marker = DirectMarker(spec.pageBytes);
    PageMaker maker(spec.pageBytes);

    t.startNs = NowNs();
    KvHandle job = DrvSplStartDoc(printer.handle(), printer.jobId());
    if (!job)
        Fail("DrvSplStartDoc failed");
    Write(job, settings.data(), uint32_t(settings.size()), "settings");
    for (uint32_t page = 1; page <= spec.pages; ++page) {
        if (!DrvSplStartPage(job)) {
            if (!refusals)
                Fail("DrvSplStartPage failed");
            ++refusals->startPage;
        }
        if (page == 2 && spec.pauseMs)
            std::this_thread::sleep_for(std::chrono::milliseconds(spec.pauseMs));
        if (spec.kind == Kind::Direct)
            Write(job, marker.data(), uint32_t(marker.size()), "direct marker", refusals);
        Write(job, maker.page(page), maker.size(), "page data", refusals);
        if (page == 1)
            t.firstEndPageNs = NowNs();
        if (!DrvSplEndPage(job)) {
            if (!refusals)
                Fail("DrvSplEndPage failed");
            ++refusals->endPage;
        }
    }
    t.endDocNs = NowNs();
    DrvSplEndDoc(job);
    t.endDocDoneNs = NowNs();
    DrvSplClose(job);
    t.closedNs = NowNs();
    t.footerNs = printer.lastWriteNs();
    t.firstPageNs = printer.firstPageNs();
    t.lastPageNs = printer.lastPageNs();
    return t;
}

// ---------------------------------------------------------------------------
// The floor: what one file per page costs at the least

// One thread creates each page file exclusively (the header's 376 bytes and
// the page data, in one write), closes it and counts it; a second opens each
// counted file, reads it in one read, writes the page data to the output
// and deletes it. Eight system calls a page, none of the pipeline's
// bookkeeping: the floor of this design.
void FloorJob(const JobSpec &spec, const std::string &spoolDir, BenchPrinter &printer) {
    constexpr uint32_t kHeader = 376;
    PageMaker maker(spec.pageBytes);
    std::vector<uint8_t> file(kHeader + maker.size());
    std::vector<uint8_t> back(file.size());
    std::atomic<uint32_t> written{0};
    auto name = [&](uint32_t page) { return spoolDir + "/FLR" + std::to_string(page) + ".tmp"; };
    std::thread reader([&] {
        for (uint32_t page = 1; page <= spec.pages; ++page) {
            while (written.load(std::memory_order_acquire) < page)
                std::this_thread::yield();
            const std::string path = name(page);
            int fd = ::open(path.c_str(), O_RDONLY);
            if (fd < 0 || ::read(fd, back.data(), back.size()) != ssize_t(back.size()))
                Fail("floor: cannot read " + path);
            ::close(fd);
            auto *host = static_cast<KvHostPrinter *>(printer.handle());
            uint32_t done = 0;
            host->writePrinter(host->context, back.data() + kHeader, maker.size() - 4, &done);
            ::unlink(path.c_str());
        }
    });
    for (uint32_t page = 1; page <= spec.pages; ++page) {
        std::memcpy(file.data() + kHeader, maker.page(page), maker.size());
        const std::string path = name(page);
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (fd < 0)
            Fail("floor: cannot create " + path);
        WriteAll(fd, file.data(), file.size());
        ::close(fd);
        written.store(page, std::memory_order_release);
    }
    reader.join();
}

// ---------------------------------------------------------------------------
// The child: runs one measurement and reports it as key=value pairs

std::map<std::string, std::string> ParsePairs(int argc, char **argv, int from) {
    std::map<std::string, std::string> pairs;
    for (int i = from; i < argc; ++i) {
        std::string arg = argv[i];
        auto eq = arg.find('=');
        if (eq != std::string::npos)
            pairs[arg.substr(0, eq)] = arg.substr(eq + 1);
    }
    return pairs;
}

uint32_t Number(const std::map<std::string, std::string> &pairs, const std::string &key) {
    auto it = pairs.find(key);
    return it == pairs.end() ? 0 : uint32_t(std::strtoul(it->second.c_str(), nullptr, 10));
}

int RunChild(int argc, char **argv) {
    auto pairs = ParsePairs(argc, argv, 2);
    JobSpec spec;
    spec.kind = KindOf(pairs["kind"]);
    spec.pages = Number(pairs, "pages");
    spec.pageBytes = Number(pairs, "bytes");
    spec.jobs = std::max<uint32_t>(1, Number(pairs, "jobs"));
    spec.pauseMs = Number(pairs, "pause");
    spec.rounds = std::max<uint32_t>(1, Number(pairs, "rounds"));
    spec.dirs = std::max<uint32_t>(1, Number(pairs, "dirs"));
    spec.watch = Number(pairs, "watch") != 0;
    const std::string root = pairs["root"];
    const std::string iniPath = root + "/driver/driver.ini";
    const std::string outDir = root + "/out";

    std::vector<std::unique_ptr<BenchPrinter>> printers;
    for (uint32_t j = 0; j < spec.jobs; ++j)
        printers.push_back(std::make_unique<BenchPrinter>(
            outDir + "/job" + std::to_string(j) + ".prn", spec.pages, 100 + j, j % spec.dirs));
    std::vector<JobTimes> times(spec.jobs);

    const int64_t cpu0 = CpuNs();
    const int64_t wall0 = NowNs();
    // one job after another: the slowest and fastest from DrvSplStartDoc to
    // the return of DrvSplClose, and from the footer to DrvSplEndDoc's return
    int64_t bestJob = INT64_MAX, worstJob = 0, worstFooter = 0;
    Refusals refusals;
    size_t mostFiles = 0;
    uint32_t printedOnce = 0, printedTwice = 0;
    if (spec.kind == Kind::Floor) {
        FloorJob(spec, SpoolDir(root, 0), *printers[0]);
    } else if (spec.watch) {
        FileWatch watch(SpoolDir(root, 0));
        times[0] = RunJob(spec, iniPath, *printers[0], &refusals);
        mostFiles = watch.finish();
        CountStamps(printers[0]->path(), spec.pages, printedOnce, printedTwice);
    } else if (spec.jobs == 1) {
        for (uint32_t round = 0; round < spec.rounds; ++round) {
            times[0] = RunJob(spec, iniPath, *printers[0]);
            bestJob = std::min(bestJob, times[0].closedNs - times[0].startNs);
            worstJob = std::max(worstJob, times[0].closedNs - times[0].startNs);
            worstFooter = std::max(worstFooter, times[0].endDocDoneNs - times[0].footerNs);
        }
    } else {
        std::vector<std::thread> threads;
        for (uint32_t j = 0; j < spec.jobs; ++j)
            threads.emplace_back([&, j] { times[j] = RunJob(spec, iniPath, *printers[j]); });
        for (auto &thread : threads)
            thread.join();
    }
    const int64_t wall = NowNs() - wall0;
    const int64_t cpu = CpuNs() - cpu0;
    const long rss = MaxRssKb();

    uint64_t bytes = 0, hash = 0;
    for (auto &printer : printers) {
        const std::string path = printer->path();
        uint64_t size = 0;
        hash = hash * 31 + HashFile(path, size);
        bytes += size;
        printer.reset();
        fs::remove(path);
    }
    const JobTimes &t = times[0];
    std::printf(
        "wall_ns=%" PRId64 " cpu_ns=%" PRId64 " maxrss_kb=%ld bytes=%" PRIu64 " hash=%016" PRIx64
        " first_ns=%" PRId64 " enddoc_ns=%" PRId64 " spool_ns=%" PRId64 " backlog_ns=%" PRId64
        " close_ns=%" PRId64 " bestjob_ns=%" PRId64 " worstjob_ns=%" PRId64 " footer_ns=%" PRId64
        " most_files=%zu refused_starts=%u refused_writes=%u refused_ends=%u printed_once=%u"
        " printed_twice=%u\n",
        wall, cpu, rss, bytes, hash, t.firstPageNs ? t.firstPageNs - t.firstEndPageNs : int64_t(-1),
        t.endDocDoneNs - t.endDocNs, t.endDocNs - t.startNs,
        t.lastPageNs > t.endDocNs ? t.lastPageNs - t.endDocNs : int64_t(0),
        t.closedNs - t.endDocDoneNs, bestJob == INT64_MAX ? 0 : bestJob, worstJob, worstFooter,
        mostFiles, refusals.startPage, refusals.write, refusals.endPage, printedOnce, printedTwice);
    return 0;
}

// ---------------------------------------------------------------------------
// The parent: sets up the driver directory, starts children, makes the table

std::string SelfPath() {
    return fs::read_symlink("/proc/self/exe").string();
}

// Starts a program with an argument list (no shell), its standard output
// into a file when one is named, and waits for it.
int Spawn(const std::vector<std::string> &args, const std::string &stdoutPath) {
    std::vector<char *> argv;
    for (const auto &arg : args)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!stdoutPath.empty())
        posix_spawn_file_actions_addopen(&actions, 1, stdoutPath.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        Fail("cannot start " + args[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

struct Result {
    double wallMs = 0, cpuMs = 0, firstMs = -1, endDocMs = 0, spoolMs = 0;
    double backlogMs = 0; // of the DrvSplEndDoc wait, until the last page reached the printer
    double bestJobMs = 0, worstJobMs = 0, footerMs = 0; // of jobs run one after another
    long rssKb = 0;
    uint64_t bytes = 0;
    std::string hash;
    // watched jobs
    uint32_t mostFiles = 0, refusedStarts = 0, refusedWrites = 0, refusedEnds = 0;
    uint32_t printedOnce = 0, printedTwice = 0;
};

class Bench {
public:
    Bench(const std::string &root, int repeat) : root_(root), repeat_(repeat) {}

    // The median of `repeat` runs of one child measurement (by wall time).
    Result measure(const JobSpec &spec) {
        std::vector<Result> runs;
        for (int i = 0; i < repeat_; ++i)
            runs.push_back(runChild(spec));
        std::sort(runs.begin(), runs.end(),
                  [](const Result &a, const Result &b) { return a.wallMs < b.wallMs; });
        Result median = runs[runs.size() / 2];
        for (const auto &run : runs)
            if (run.hash != median.hash)
                Fail("the printer output differs between runs of the same job");
        return median;
    }

    // A real cat process copying the job's page bytes from a file in the
    // first temp directory: made once, copied once per run, removed.
    void makeCatSource(uint32_t pages, uint32_t pageBytes) {
        int fd = ::open(catSource().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0)
            Fail("cannot create " + catSource());
        PageMaker maker(pageBytes);
        for (uint32_t page = 1; page <= pages; ++page)
            WriteAll(fd, maker.page(page), maker.size());
        ::close(fd);
    }
    double runCat() {
        const std::string target = root_ + "/out/cat-target.bin";
        const int64_t t0 = NowNs();
        if (Spawn({"/bin/cat", catSource()}, target) != 0)
            Fail("cat failed");
        const double ms = double(NowNs() - t0) / 1e6;
        fs::remove(target);
        return ms;
    }
    void removeCatSource() { fs::remove(catSource()); }

    // The best of `runs` runs of each job and of cat, the runs interleaved
    // (cat, then each job in turn, again and again), so that a change of
    // the machine's load falls on all of them alike. Results in the order
    // of the jobs; cat's best in catMs.
    std::vector<Result> bestInterleaved(const std::vector<JobSpec> &specs, uint32_t catPages,
                                        uint32_t catBytes, int runs, double &catMs) {
        makeCatSource(catPages, catBytes);
        std::vector<Result> best(specs.size());
        catMs = 0;
        for (int run = 0; run < runs; ++run) {
            const double cat = runCat();
            catMs = run == 0 ? cat : std::min(catMs, cat);
            for (size_t i = 0; i < specs.size(); ++i) {
                Result r = runChild(specs[i]);
                if (run > 0 && r.hash != best[i].hash)
                    Fail("the printer output differs between runs of the same job");
                if (run == 0 || r.wallMs < best[i].wallMs)
                    best[i] = r;
            }
        }
        removeCatSource();
        return best;
    }

    std::vector<std::string> checks; // job, output bytes and hash, for comparing runs

private:
    Result runChild(const JobSpec &spec) {
        const std::string report = root_ + "/child.txt";
        std::vector<std::string> args = {SelfPath(),
                                         "--child",
                                         std::string("kind=") + KindName(spec.kind),
                                         "pages=" + std::to_string(spec.pages),
                                         "bytes=" + std::to_string(spec.pageBytes),
                                         "jobs=" + std::to_string(spec.jobs),
                                         "pause=" + std::to_string(spec.pauseMs),
                                         "rounds=" + std::to_string(spec.rounds),
                                         "dirs=" + std::to_string(spec.dirs),
                                         "watch=" + std::to_string(spec.watch ? 1 : 0),
                                         "root=" + root_};
        if (Spawn(args, report) != 0)
            Fail("a benchmark job failed (" + std::string(KindName(spec.kind)) + ", " +
                 std::to_string(spec.pages) + " pages)");
        size_t left = 0;
        for (uint32_t dir = 0; dir < kSpoolDirs; ++dir)
            for (const auto &entry : fs::directory_iterator(SpoolDir(root_, dir)))
                if (entry.path() != catSource()) {
                    ++left;
                    fs::remove(entry.path());
                }
        if (left)
            std::fprintf(stderr, "pipeline_bench: %zu file(s) left in the temp directory\n", left);
        std::ifstream in(report);
        std::string line;
        std::getline(in, line);
        std::map<std::string, std::string> pairs;
        std::istringstream words(line);
        std::string word;
        while (words >> word) {
            auto eq = word.find('=');
            if (eq != std::string::npos)
                pairs[word.substr(0, eq)] = word.substr(eq + 1);
        }
        auto ms = [&](const char *key) { return std::strtod(pairs[key].c_str(), nullptr) / 1e6; };
        Result r;
        r.wallMs = ms("wall_ns");
        r.cpuMs = ms("cpu_ns");
        r.firstMs = ms("first_ns");
        r.endDocMs = ms("enddoc_ns");
        r.spoolMs = ms("spool_ns");
        r.backlogMs = ms("backlog_ns");
        r.bestJobMs = ms("bestjob_ns");
        r.worstJobMs = ms("worstjob_ns");
        r.footerMs = ms("footer_ns");
        r.rssKb = std::strtol(pairs["maxrss_kb"].c_str(), nullptr, 10);
        r.bytes = std::strtoull(pairs["bytes"].c_str(), nullptr, 10);
        r.hash = pairs["hash"];
        auto count = [&](const char *key) {
            return uint32_t(std::strtoul(pairs[key].c_str(), nullptr, 10));
        };
        r.mostFiles = count("most_files");
        r.refusedStarts = count("refused_starts");
        r.refusedWrites = count("refused_writes");
        r.refusedEnds = count("refused_ends");
        r.printedOnce = count("printed_once");
        r.printedTwice = count("printed_twice");
        // every page's data reaches the printer, less its four flag bytes
        const uint64_t least = uint64_t(spec.pages) * (spec.pageBytes - 4) * spec.jobs;
        char check[200];
        std::snprintf(check, sizeof check, "%s %u x %u B, %u job(s): %" PRIu64 " bytes, hash %s%s",
                      KindName(spec.kind), spec.pages, spec.pageBytes, spec.jobs, r.bytes,
                      r.hash.c_str(), r.bytes < least ? " (SHORT: pages are missing)" : "");
        if (std::find(checks.begin(), checks.end(), check) == checks.end())
            checks.push_back(check);
        return r;
    }

    std::string catSource() const { return SpoolDir(root_, 0) + "/cat-source.bin"; }

    std::string root_;
    int repeat_;
};

std::string CpuModel() {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("model name", 0) == 0) {
            auto colon = line.find(':');
            return colon == std::string::npos ? line : line.substr(colon + 2);
        }
    return "unknown CPU";
}

void CopyFile(const fs::path &from, const fs::path &to) {
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

// The driver directory: the ini file and the stand-in modules beside it,
// since module paths resolve in the ini file's directory.
void MakeDriverDir(const std::string &root, const std::string &buildDriverDir,
                   const std::string &jobcon) {
    const fs::path dir = fs::path(root) / "driver";
    fs::create_directories(dir);
    std::map<std::string, std::string> keys = {{"JobConModule", jobcon},
                                               {"SplResourceModule", "libkvres.so"},
                                               {"Form3Module", "libkvform.so"}};
    for (const auto &[key, file] : keys) {
        // the benchmark's own modules are built beside it
        fs::path from = fs::path(buildDriverDir) / file;
        if (!fs::exists(from))
            from = fs::path(KV_BENCH_MODULE_DIR) / file;
        if (!fs::exists(from))
            Fail("missing stand-in module " + (fs::path(buildDriverDir) / file).string());
        CopyFile(from, dir / file);
    }
    // a module of the benchmark's may forward to the example module
    CopyFile(fs::path(buildDriverDir) / "libkvjobcon.so", dir / "libkvjobcon.so");
    std::ofstream ini(dir / "driver.ini");
    ini << "[User Mode Printer Driver Information]\n";
    for (const auto &[key, file] : keys)
        ini << key << "=" << file << "\n";
    // the ini file and the modules are taken only from the driver directory
    setenv("KVSPOOL_DRIVER_ROOT", dir.c_str(), 1);
}

// The registry root with the temp directory of the jobs ("TempFilePath").
void MakeRegistry(const std::string &root) {
    for (uint32_t dir = 0; dir < kSpoolDirs; ++dir) {
        const fs::path key =
            fs::path(root) / "registry/HKEY_LOCAL_MACHINE/SOFTWARE/KORVA/PRINTER" / DriverName(dir);
        fs::create_directories(key);
        const std::string spool = SpoolDir(root, dir);
        fs::create_directories(spool);
        std::ofstream value(key / "TempFilePath.REG_SZ", std::ios::binary);
        value.write(spool.c_str(), std::streamsize(spool.size() + 1));
    }
    setenv("KVSPOOL_REGISTRY", (root + "/registry").c_str(), 1);
}

// The machine's load average over the last minute, as it stands now: a
// figure taken on a busy machine is judged beside it.
double LoadNow() {
    std::ifstream in("/proc/loadavg");
    double load = -1;
    in >> load;
    return load;
}

double PerSecond(double count, double ms) {
    return ms > 0 ? count * 1000.0 / ms : 0;
}

bool Wanted(const std::string &only, const char *section) {
    if (only.empty())
        return true;
    std::string list = "," + only + ",";
    return list.find("," + std::string(section) + ",") != std::string::npos;
}

int RunParent(int argc, char **argv) {
    bool quick = false;
    int repeat = 3;
    std::string dir, only, jobcon = "libkvjobcon.so";
    std::string driverDir = KV_BENCH_DRIVER_DIR;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                Fail("missing value after " + arg);
            return argv[++i];
        };
        if (arg == "--quick")
            quick = true;
        else if (arg == "--repeat")
            repeat = std::max(1, std::atoi(value().c_str()));
        else if (arg == "--dir")
            dir = value();
        else if (arg == "--driver")
            driverDir = value();
        else if (arg == "--only")
            only = value();
        else if (arg == "--jobcon")
            jobcon = value();
        else
            Fail("unknown argument " + arg +
                 " (--quick, --repeat N, --dir DIR, --driver DIR, --only LIST, --jobcon FILE)");
    }
    const bool madeDir = dir.empty();
    if (madeDir) {
        const char *tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kvbench.XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back(0);
        if (!mkdtemp(buffer.data()))
            Fail("cannot make a directory for the benchmark");
        dir = buffer.data();
    }
    const std::string root = fs::absolute(dir).string();
    fs::create_directories(root + "/out");
    MakeDriverDir(root, driverDir, jobcon);
    MakeRegistry(root);
    Bench bench(root, repeat);

    const uint32_t bigPages = quick ? 200 : 2000;
    std::printf("## kvspool pipeline benchmark\n\n");
    std::printf("Machine: %u cores, %s. Median of %d run(s)%s; every job in a child process.\n",
                std::thread::hardware_concurrency(), CpuModel().c_str(), repeat,
                quick ? ", quick sizes" : "");
    std::printf("Reference copy: a real `cat` process, page bytes from a file into a file "
                "in the same directories.\n\n");
    std::fflush(stdout);

    // Best of five, interleaved: cat, the floor, direct mode, the pipeline.
    const int bestOf = quick ? 3 : 5;
    auto ratioTable = [&](uint32_t pageBytes, std::vector<Result> &r, double &cat) {
        JobSpec pipeline{Kind::Pipeline, bigPages, pageBytes};
        JobSpec floor = pipeline, direct = pipeline;
        floor.kind = Kind::Floor;
        direct.kind = Kind::Direct;
        r = bench.bestInterleaved({floor, direct, pipeline}, bigPages, pageBytes, bestOf, cat);
        const double load = LoadNow();
        std::printf("| path | time (ms) | pages/s | MiB/s | vs cat | vs floor | CPU/page (us) | "
                    "load |\n|---|---|---|---|---|---|---|---|\n");
        const double mib = double(bigPages) * pageBytes / (1024 * 1024);
        auto row = [&](const char *name, double ms, double cpuMs) {
            char cpu[32] = "";
            if (cpuMs >= 0)
                std::snprintf(cpu, sizeof cpu, "%.1f", cpuMs * 1000 / bigPages);
            std::printf("| %s | %.1f | %.0f | %.0f | %.2fx | %.2fx | %s | %.2f |\n", name, ms,
                        PerSecond(bigPages, ms), mib * 1000 / ms, ms / cat, ms / r[0].wallMs, cpu,
                        load);
        };
        row("cat", cat, -1);
        row("floor (raw calls, one file per page)", r[0].wallMs, r[0].cpuMs);
        row("direct mode", r[1].wallMs, r[1].cpuMs);
        row("full pipeline", r[2].wallMs, r[2].cpuMs);
    };

    if (Wanted(only, "throughput")) {
        std::printf("### Throughput: %u pages of 64 KiB, 1-up, best of %d, interleaved\n\n",
                    bigPages, bestOf);
        std::vector<Result> r;
        double cat = 0;
        ratioTable(64 * 1024, r, cat);
        const Result &full = r[2];
        std::printf("\nTargets: <= 1.3x the floor on the disk (%s here: %.2fx), <= 2x cat on tmpfs "
                    "(%s here: %.2fx). Of the pipeline's time, %.1f ms is the wait in "
                    "DrvSplEndDoc, %.1f ms of it after the last page reached the printer.\n\n",
                    full.wallMs <= 1.3 * r[0].wallMs ? "met" : "MISSED", full.wallMs / r[0].wallMs,
                    full.wallMs <= 2 * cat ? "met" : "MISSED", full.wallMs / cat, full.endDocMs,
                    full.endDocMs - full.backlogMs);
        std::fflush(stdout);
    }

    if (Wanted(only, "perpage")) {
        std::printf("### Per-page cost: %u pages of 1 KiB, one job, best of %d, interleaved\n\n",
                    bigPages, bestOf);
        std::vector<Result> r;
        double cat = 0;
        ratioTable(1024, r, cat);
        const double rate = PerSecond(bigPages, r[2].wallMs);
        std::printf("\nTargets: <= 1.5x the floor's time per page (%s here: %.2fx), >= 30000 "
                    "pages/s on tmpfs (%.0f here).\n\n",
                    r[2].wallMs <= 1.5 * r[0].wallMs ? "met" : "MISSED", r[2].wallMs / r[0].wallMs,
                    rate);
        std::fflush(stdout);
    }

    if (Wanted(only, "latency")) {
        // The second page holds the spooler side inside its page for 500 ms,
        // so the first page's way to the printer is measured on its own.
        std::printf("### First-byte latency\n\n");
        std::printf("| page size | first DrvSplEndPage -> its bytes at writePrinter (ms) | "
                    "DrvSplEndDoc -> return (ms) | target | load |\n|---|---|---|---|---|\n");
        for (uint32_t bytes : {64u * 1024, 1024u}) {
            const Result r = bench.measure(JobSpec{Kind::Pipeline, 3, bytes, 1, 500});
            char first[32] = "never";
            if (r.firstMs >= 0)
                std::snprintf(first, sizeof first, "%.1f", r.firstMs);
            std::printf("| %u B | %s | %.1f | %s | %.2f |\n", bytes, first, r.endDocMs,
                        r.firstMs >= 0 && r.firstMs <= 150 ? "<= 150 ms: met" : "<= 150 ms: MISSED",
                        LoadNow());
        }
        std::printf("\n");
        std::fflush(stdout);
    }

    if (Wanted(only, "onepage")) {
        // Jobs of one page one after another in one process, as a printer
        // server runs them; the daily clean-up is done by the first job of
        // the run already.
        const uint32_t rounds = quick ? 20 : 100;
        const Result r = bench.measure(JobSpec{Kind::Pipeline, 1, 1024, 1, 0, rounds});
        std::printf("### One-page jobs: %u jobs of one 1 KiB page, one after another\n\n", rounds);
        std::printf("| DrvSplStartDoc -> DrvSplClose returned, best (ms) | worst (ms) | "
                    "footer -> DrvSplEndDoc returned, worst (ms) | target | load |\n"
                    "|---|---|---|---|---|\n");
        std::printf("| %.2f | %.2f | %.2f | <= 5 ms and <= 1 ms: %s | %.2f |\n\n", r.bestJobMs,
                    r.worstJobMs, r.footerMs,
                    r.worstJobMs <= 5 && r.footerMs <= 1 ? "met" : "MISSED", LoadNow());
        std::fflush(stdout);
    }

    if (Wanted(only, "scaling")) {
        std::printf("### Scaling: 4 KiB pages, 1-up and booklet\n\n");
        std::printf(
            "| job | pages | time (ms) | DrvSplEndDoc wait (ms) | of it after the last page "
            "(ms) | time/page without that (us) | CPU/page (us) | peak RSS (KiB) | load |\n"
            "|---|---|---|---|---|---|---|---|---|\n");
        std::vector<uint32_t> sizes = {10, 100, 1000, 10000};
        if (quick)
            sizes = {10, 100, 1000};
        long rss10 = 0, rssMax = 0;
        auto row = [&](Kind kind, uint32_t pages) {
            const Result r = bench.measure(JobSpec{kind, pages, 4096});
            const double closing = r.endDocMs - r.backlogMs;
            std::printf("| %s | %u | %.1f | %.1f | %.1f | %.1f | %.1f | %ld | %.2f |\n",
                        KindName(kind), pages, r.wallMs, r.endDocMs, closing,
                        (r.wallMs - closing) * 1000 / pages, r.cpuMs * 1000 / pages, r.rssKb,
                        LoadNow());
            std::fflush(stdout);
            return r.rssKb;
        };
        for (uint32_t pages : sizes) {
            long rss = row(Kind::Pipeline, pages);
            if (pages == 10)
                rss10 = rss;
            rssMax = std::max(rssMax, rss);
        }
        rssMax = std::max(rssMax, row(Kind::Booklet, sizes.back()));
        std::printf("\nPeak RSS growth from 10 pages to the largest job: %ld KiB (target <= 4096 "
                    "KiB: %s).\n\n",
                    rssMax - rss10, rssMax - rss10 <= 4096 ? "met" : "MISSED");
        std::fflush(stdout);
    }

    if (Wanted(only, "concurrency")) {
        const uint32_t pages = quick ? 200 : 1000;
        std::printf("### Concurrency: jobs at once, %u pages of 4 KiB each\n\n", pages);
        std::printf("| jobs | temp directories | time (ms) | aggregate pages/s | vs one job | "
                    "CPU/page (us) | CPU/page vs one job | load |\n"
                    "|---|---|---|---|---|---|---|---|\n");
        double one = 0, oneCpu = 0;
        for (uint32_t dirs : {1u, kSpoolDirs})
            for (uint32_t jobs : {1u, 4u, 16u}) {
                JobSpec spec{Kind::Pipeline, pages, 4096, jobs};
                spec.dirs = std::min(dirs, jobs);
                const Result r = bench.measure(spec);
                const double rate = PerSecond(double(pages) * jobs, r.wallMs);
                // the process's CPU over every job's pages: each job's share
                const double cpuPerPage = r.cpuMs * 1000 / (double(pages) * jobs);
                if (jobs == 1 && dirs == 1) {
                    one = rate;
                    oneCpu = cpuPerPage;
                }
                std::printf("| %u | %u | %.1f | %.0f | %.2fx | %.1f | %.2fx | %.2f |\n", jobs,
                            spec.dirs, r.wallMs, rate, one > 0 ? rate / one : 0, cpuPerPage,
                            oneCpu > 0 ? cpuPerPage / oneCpu : 0, LoadNow());
                std::fflush(stdout);
            }
        std::printf("\nTargets, each job with a temp directory of its own: 16 jobs >= 0.5 x "
                    "min(16, idle cores) x one job's pages per second; CPU per page of several "
                    "jobs at once <= 1.3x one job's.\n\n");
    }

    if (Wanted(only, "memory")) {
        // 1 KiB pages, 1-up, forward: nothing of a page stays in memory once
        // it is printed, so the peak stays where a small job has it.
        const uint32_t big = quick ? 10000 : 100000;
        std::printf("### Memory: 1 KiB pages, 1-up, forward\n\n");
        std::printf("| pages | time (ms) | time/page (us) | peak RSS (KiB) | load |\n"
                    "|---|---|---|---|---|\n");
        long rss10 = 0, rssBig = 0;
        std::vector<uint32_t> sizes = {10, 10000};
        if (big != 10000)
            sizes.push_back(big);
        for (uint32_t pages : sizes) {
            const Result r = bench.measure(JobSpec{Kind::Pipeline, pages, 1024});
            std::printf("| %u | %.1f | %.2f | %ld | %.2f |\n", pages, r.wallMs,
                        r.wallMs * 1000 / pages, r.rssKb, LoadNow());
            std::fflush(stdout);
            (pages == 10 ? rss10 : rssBig) = r.rssKb;
        }
        std::printf("\nPeak RSS of the %u-page job: %ld KiB above the 10-page job's (target <= "
                    "4096 KiB: %s).\n\n",
                    big, rssBig - rss10, rssBig - rss10 <= 4096 ? "met" : "MISSED");
    }

    if (Wanted(only, "pace")) {
        // 1 KiB pages, 1-up, forward, spooled as fast as the library takes
        // them; with a slow module most of them wait to print.
        const char *pagesGiven = std::getenv("KVBENCH_PACE_PAGES");
        const uint32_t pages = pagesGiven && *pagesGiven
                                   ? uint32_t(std::strtoul(pagesGiven, nullptr, 10))
                               : quick ? 20000
                                       : 100000;
        const char *pageUs = std::getenv("KVBENCH_PAGE_US");
        std::printf("### Pace: %u pages of 1 KiB, 1-up, job control module %s%s%s\n\n", pages,
                    jobcon.c_str(), pageUs ? ", KVBENCH_PAGE_US=" : "", pageUs ? pageUs : "");
        JobSpec spec{Kind::Pipeline, pages, 1024};
        spec.watch = true;
        const Result r = bench.measure(spec);
        std::printf("| time (ms) | time/page (us) | most files in the temp directory | refused "
                    "page starts / writes / page ends | pages printed | printed twice | "
                    "missing | load |\n|---|---|---|---|---|---|---|---|\n");
        std::printf("| %.1f | %.1f | %u | %u / %u / %u | %u | %u | %u | %.2f |\n\n", r.wallMs,
                    r.wallMs * 1000 / pages, r.mostFiles, r.refusedStarts, r.refusedWrites,
                    r.refusedEnds, r.printedOnce, r.printedTwice, pages - r.printedOnce, LoadNow());
        std::fflush(stdout);
    }

    std::printf("### Printer output of each job (the same in every run)\n\n");
    for (const auto &check : bench.checks)
        std::printf("- %s\n", check.c_str());
    if (madeDir && !std::getenv("KVBENCH_KEEP"))
        fs::remove_all(root);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    if (argc >= 2 && std::string(argv[1]) == "--child")
        return RunChild(argc, argv);
    return RunParent(argc, argv);
}
