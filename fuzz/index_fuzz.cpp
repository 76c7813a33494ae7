// The walkers of the page indexes over arbitrary index bytes: the entry
// reader, the sheet walk, the booklet table, the validation, the removal of
// listed files at close, and the sheet steps over the index on disk. A few
// page files exist beside the index, so that names can point at real files.
#include "fuzz_input.h"
#include "hook/document_end.h"
#include "order/blank_pages.h"
#include "order/booklet.h"
#include "order/sheet.h"
#include "order/sheet_entries.h"
#include "platform.h"
#include "records/index_entry.h"
#include "records/job_context.h"
#include "records/page_header.h"
#include "spool/index_validation.h"
#include "temp_dir.h"

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

// One directory serves the whole process: it is made on the first call, and later inputs write
// over the files of earlier ones.
const kvtest::TempDir &Dir() {
    static kvtest::TempDir dir;
    return dir;
}

void WriteFile(const std::string &path, const std::vector<uint8_t> &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// DSP0001.tmp to DSP0004.tmp: page files whose header names a settings file
// DSP0005.tmp, with or without content flags.
void WritePageFiles(kvfuzz::FuzzInput &in) {
    // The loop also writes DSP0005.tmp, so the settings file that the headers name exists, and its
    // own header names itself.
    for (int i = 1; i <= 5; ++i) {
        std::vector<uint8_t> bytes(kSpoolFileSignature, kSpoolFileSignature + kSpoolSignatureSize);
        bytes.resize(kPageHeaderSize + 8, 0);
        // Twelve bytes are the eleven characters of the name and its NUL.
        std::memcpy(bytes.data() + 312, "DSP0005.tmp", 12);
        bytes.back() = in.byte();
        // A set top bit cuts the file by at least one byte, possibly to nothing or in the middle
        // of the header.
        if (in.byte() & 0x80)
            bytes.resize(in.below(static_cast<uint32_t>(bytes.size())));
        WriteFile(Dir().file("DSP000" + std::to_string(i) + ".tmp"), bytes);
    }
}

// The entry of a page that completes a sheet, held back from the index, or
// none: a page entry naming one of the page files, or a name of any length
// a page file's can have.
HeldEntry *MakeHeld(kvfuzz::FuzzInput &in, HeldEntry &held) {
    const uint8_t choice = in.byte() % 3;
    if (choice == 0)
        return nullptr;
    std::string name = "DSP000" + std::to_string(1 + in.below(5)) + ".tmp";
    if (choice == 2) {
        name.assign(1 + in.below(plat::kMaxPath - 1), 'A');
        for (char &c : name)
            c = static_cast<char>(1 + in.below(255));
    }
    held.bytes[0] = kEntryPage;
    std::memcpy(held.bytes + 1, name.c_str(), name.size() + 1);
    held.length = static_cast<uint32_t>(name.size()) + 2;
    return &held;
}

void Walk(std::vector<uint8_t> data, kvfuzz::FuzzInput &in) {
    const uint8_t *at = data.data();
    const uint8_t *end = at + data.size();
    IndexEntryView entry;
    while (ReadIndexEntry(at, end, entry))
        at += entry.size;
    HeldEntry held;
    const SheetBytes bytes{data.data(), static_cast<uint32_t>(data.size()), MakeHeld(in, held)};
    uint32_t offsets[kMaxSheetEntries];
    FindSheetEntries(bytes, 1 + in.below(kMaxSheetEntries), offsets);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    kvfuzz::FuzzInput in(data, size);
    const uint8_t op = in.byte() % 8;
    auto job = std::make_unique<JobContext>();
    std::strncpy(job->tempDir, Dir().path().c_str(), sizeof job->tempDir - 1);
    job->pagesPerSheet = 1u << in.below(4);
    job->sectionPages = in.below(16);
    job->jobFlags.set(in.u32() & (kBooklet | kReverseOrder | kExplicitSignature | kDuplex));
    job->jobFlags2.set(in.byte() & (kBlankPageTest | kSheetHalvesExchanged));
    WritePageFiles(in);
    HeldEntry held;
    HeldEntry *const heldEntry = MakeHeld(in, held);
    const std::vector<uint8_t> entries = in.rest();
    if (op == 0) {
        kvfuzz::FuzzInput choices(entries.data(), entries.size());
        Walk(entries, choices);
        return 0;
    }

    std::vector<uint8_t> file(kSpoolFileSignature, kSpoolFileSignature + kSpoolSignatureSize);
    file.insert(file.end(), entries.begin(), entries.end());
    const std::string path = Dir().file("DSP0000.tmp");
    WriteFile(path, file);
    plat::Handle index =
        plat::createFile(path.c_str(), plat::kGenericRead | plat::kGenericWrite, plat::kShareNone,
                         nullptr, plat::kOpenExisting, plat::kFileAttributeNormal);
    if (index == plat::kInvalidHandle)
        return 0;
    plat::setFilePointer(index, 0, plat::kFileEnd);
    const uint32_t length = static_cast<uint32_t>(entries.size());
    int turnedOff = 0;
    SheetRewrite rewrite;
    switch (op) {
    case 1:
        ValidateIndex(*job, index, length);
        break;
    case 2:
        RemoveListedFiles(*job, index);
        break;
    case 3:
        job->indexFile = index;
        job->indexLength = length;
        ExchangeHalves(*job, heldEntry, rewrite);
        break;
    case 4:
        job->indexFile = index;
        job->indexLength = length;
        job->jobFlags2.set(kBlankPageTest);
        SkipBlankPages(*job, heldEntry, turnedOff, rewrite);
        break;
    case 5:
        job->indexFile = index;
        job->indexLength = length;
        EndSheet(*job, heldEntry);
        FillSheet(*job);
        break;
    case 6:
    case 7:
        job->index2File = index;
        job->index2Length = length;
        job->jobFlags.set(kBooklet);
        ImposeBooklet(*job);
        job->index2File = nullptr;
        break;
    }
    if (job->indexFile == index)
        job->indexFile = nullptr;
    plat::closeHandle(index);
    for (plat::Handle h : {job->indexFile, job->index2File})
        if (h && h != plat::kInvalidHandle)
            plat::closeHandle(h);
    if (job->tempFileAcl)
        plat::freeTempFileSecurity(job->tempFileAcl);
    return 0;
}
