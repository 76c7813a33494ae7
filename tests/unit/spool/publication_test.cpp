// The output thread's view of the first index while the spooler side
// appends: up to the counter, and up to the last group end within it, only
// whole entries.
#include "index_fixture.h"

#include "records/index_entry.h"

#include <atomic>
#include <cstdio>

using kvtest::IndexTest;

namespace {

constexpr uint32_t kGroups = 150;

struct Reader {
    JobContext *job;
    std::atomic<uint32_t> groupsSeen{0};
    std::atomic<uint32_t> damage{0};
    std::atomic<uint32_t> polls{0};
    std::atomic<bool> endSeen{false};

    // One poll as the output thread makes it: the counter, a fresh view,
    // the last 255 or 254 below the counter, whole entries up to it.
    void poll() {
        const uint32_t length = job->indexLength.load(std::memory_order_acquire);
        if (length == 0)
            return;
        SpoolView view(job->indexFile);
        if (!view || view.size() < length) {
            damage++;
            return;
        }
        polls++;
        const uint8_t *start = view.data();
        const uint8_t *limit = nullptr;
        for (const uint8_t *p = start; p < start + length; ++p)
            if (*p == kEntryEndGroup || *p == kEntryEndJob)
                limit = p;
        if (limit == nullptr)
            return;
        uint32_t groups = 0;
        IndexEntryView e{};
        for (const uint8_t *at = start; at <= limit; at += e.size) {
            if (!ReadIndexEntry(at, limit + 1, e) || !e.known) {
                damage++;
                return;
            }
            if (e.type == kEntryEndGroup)
                groups++;
            if (e.type == kEntryEndJob)
                endSeen = true;
        }
        if (groups < groupsSeen.load())
            damage++;
        groupsSeen = groups;
    }

    static uint32_t KV_STDCALL run(void *argument) {
        auto &reader = *static_cast<Reader *>(argument);
        while (!reader.endSeen && reader.damage == 0)
            reader.poll();
        return 0;
    }
};

// The appends of a job's index: pages, blanks, group ends, and repeat
// groups whose counts hold group-end bytes.
void AppendGroups(JobContext &job) {
    char name[16];
    for (uint32_t g = 0; g < kGroups; ++g) {
        std::snprintf(name, sizeof name, "DSP%X.tmp", g);
        ASSERT_EQ(AppendIndex(job, &kEntryPage, 1, kTargetFirst), 1);
        ASSERT_EQ(
            AppendIndex(job, name, static_cast<uint32_t>(std::strlen(name)) + 1, kTargetFirst), 1);
        ASSERT_EQ(AppendBlankPages(job, 1, kTargetFirst), 1);
        ASSERT_EQ(AppendIndex(job, &kEntryEndGroup, 1, kTargetFirst), 1);
        // a repeat group whose count holds group-end bytes
        job.outputSwitches.copies = 0x00FEFF00 + static_cast<int32_t>(g);
        ASSERT_EQ(AppendJobCopies(job, kTargetFirst), 1);
    }
    ASSERT_EQ(AppendIndex(job, &kEntryEndJob, 1, kTargetFirst), 1);
}

TEST_F(IndexTest, ReaderSeesOnlyWholeEntries) {
    openFirst();
    Reader reader{job.get()};
    uint32_t threadId = 0;
    plat::Handle thread = plat::createThread(Reader::run, &reader, &threadId);
    ASSERT_NE(thread, nullptr);
    AppendGroups(*job);

    EXPECT_EQ(plat::waitForSingleObject(thread, 20000), plat::kWaitObject0);
    plat::closeHandle(thread);
    EXPECT_EQ(reader.damage.load(), 0u);
    EXPECT_TRUE(reader.endSeen);
    EXPECT_EQ(reader.groupsSeen.load(), 2 * kGroups);
    EXPECT_GT(reader.polls.load(), 0u);
}

// The same reader, run just before and just after every write that reaches
// the file: the moments at which a thread could look, taken one by one.
struct ReaderAtEveryWrite {
    Reader *reader;
};
int WriteBetweenPolls(plat::Handle file, const void *bytes, uint32_t n, uint32_t *written) {
    Reader *reader = kvtest::DoubleState<ReaderAtEveryWrite>().reader;
    reader->poll();
    const int ok = kvtest::DoubleNext<ReaderAtEveryWrite>().writeFile(file, bytes, n, written);
    reader->poll();
    return ok;
}

TEST_F(IndexTest, EveryMomentBetweenWritesShowsWholeEntries) {
    openFirst();
    Reader reader{job.get()};
    {
        kvtest::Double<ReaderAtEveryWrite> everyWrite(&reader);
        everyWrite.table().writeFile = WriteBetweenPolls;
        everyWrite.install();
        AppendGroups(*job);
    }
    reader.poll();
    EXPECT_EQ(reader.damage.load(), 0u);
    EXPECT_TRUE(reader.endSeen);
    EXPECT_EQ(reader.groupsSeen.load(), 2 * kGroups);
}

} // namespace
