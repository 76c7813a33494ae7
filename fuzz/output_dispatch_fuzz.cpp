// The output thread over a first index of arbitrary entries: page entries
// naming page files that exist, that are missing or that are no bare names,
// blank and skipped entries, settings entries, group ends, repeats and raw
// bytes, followed by an end of job unless the index ends in one already. The
// thread runs against the spy job control module on the fast clock and must
// end by itself, whatever the index holds.
#include "fuzz_input.h"
#include "output_job.h"

#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    kvfuzz::FuzzInput in(data, size);
    kvtest::OutputJob job;
    const std::string s1 = job.settings("S1", static_cast<int16_t>(in.below(4)));
    const std::string s2 =
        job.settings("S2", 1, in.flag() ? in.below(kDocSettingsSize) : kDocSettingsSize);
    kvtest::PageContent content;
    content.headerFlags = in.u32();
    content.overlaySwitch = in.u32();
    const std::string names[] = {
        job.page(s1), job.page(s2, content), s1, s2, job.rawFile("short"), "", "DSPFFFF.tmp",
        "..",         std::string(300, 'N'),
    };
    kvtest::Index index;
    for (int n = 0; n < 64 && !in.empty(); ++n) {
        const std::string &name = names[in.below(std::size(names))];
        switch (in.byte() % 9) {
        case 0:
            index.page(name);
            break;
        case 1:
            index.blank();
            break;
        case 2:
            index.skipped(name);
            break;
        case 3:
            index.settings(name);
            break;
        case 4:
        case 5:
            index.endGroup();
            break;
        case 6:
            index.repeat(in.u32());
            break;
        case 7:
            index.byte(in.byte());
            break;
        default:
            for (uint8_t b : in.run())
                index.byte(b);
            break;
        }
    }
    // An index that the raw bytes end with 254 stays as it is, so that an
    // entry they leave open (a name, a count) runs into the end of job.
    // Otherwise a name or a repeat left open takes what follows, and an end
    // of job comes after it.
    if (index.bytes().empty() || index.bytes().back() != 0xFE)
        index.byte(0).byte(0).byte(0).byte(0).byte(0).endJob();
    job.append(index);
    job.run();
    return 0;
}
