// Whole jobs decoded from the fuzz input: settings records of every layout
// and mode with bytes of their blocks changed, pages, page starts and ends
// on their own, raw DrvSplWritePrinter buffers, direct-mode markers, the
// document end or an abort, in any order, then DrvSplClose. The jobs run
// through the exported hook operations on the fast clock, and after the
// close nothing of the job may be left in its temp directory.
#include "fuzz_input.h"
#include "whole_job.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

jobtest::Record Settings(jobtest::WholeJob &job, kvfuzz::FuzzInput &in) {
    jobtest::Record record = job.record("S" + std::to_string(in.byte() % 4), in.flag() ? 18 : 17);
    const uint8_t modes = in.byte();
    if (modes & 0x01)
        record.layout(static_cast<uint16_t>(in.below(4)));
    if (modes & 0x02)
        record.duplex();
    if (modes & 0x04)
        record.reverse();
    if (modes & 0x08)
        record.booklet(static_cast<uint16_t>(in.below(3)));
    if (modes & 0x10)
        record.systemCopies(static_cast<int16_t>(in.below(4)));
    if (modes & 0x20)
        record.blankPageTest();
    if (modes & 0x40)
        record.formReplay();
    if (modes & 0x80)
        record.word(DocSettings::kModelId, jobtest::kModelExchange);
    for (uint32_t n = in.below(4); n > 0; --n)
        record.byte(in.below(kDocSettingsSize), in.byte());
    if (in.flag())
        record.tail(static_cast<uint16_t>(in.below(64)));
    return record;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    kvfuzz::FuzzInput in(data, size);
    {
        jobtest::WholeJob job;
        if (!job.start())
            return 0;
        bool ended = false;
        for (int n = 0; n < 24 && !in.empty() && !ended; ++n) {
            switch (in.byte() % 10) {
            case 0:
            case 1:
                job.settings(Settings(job, in));
                break;
            case 2:
            case 3: {
                const std::string label(1, static_cast<char>('A' + in.below(26)));
                job.page(label, in.flag() ? jobtest::kPageBlank : jobtest::kPageContent,
                         in.below(600));
                break;
            }
            case 4:
                job.startPage();
                break;
            case 5:
                job.endPage();
                break;
            case 6: {
                const std::vector<uint8_t> bytes = in.run(in.flag());
                job.write(bytes.data(), static_cast<uint32_t>(bytes.size()));
                break;
            }
            case 7: {
                const uint32_t count = in.below(64);
                job.write(jobtest::Marker(count));
                job.write(in.bytes(in.below(80)));
                break;
            }
            case 8:
                job.endDoc();
                ended = in.flag();
                break;
            default:
                job.abort();
                ended = true;
                break;
            }
        }
        if (!ended)
            job.endDoc();
        job.close();
        const std::vector<std::string> left = job.leftFiles();
        if (!left.empty()) {
            std::fprintf(stderr, "left after the close: %zu files, first %s\n", left.size(),
                         left[0].c_str());
            std::abort();
        }
    }
    return 0;
}
