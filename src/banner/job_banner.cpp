/*
 * Both ends of a job's output go through one record, job.bannerParameters. The header call stores
 * the stream, the operation pointers and the job's values there; the footer call refreshes only
 * the model pointer and reuses the rest, so it depends on an earlier header call for the same job.
 * Each entry point that takes a job calls TakeThreadSettings before it reads settings, then loads
 * the model resource afresh from the resource module. The form finish shares that loading but not
 * the record: it passes its values straight to a function of the form module.
 */
#include "banner/job_banner.h"

#include "banner/device_query.h"
#include "config/error_report.h"
#include "config/form_module.h"
#include "config/form_parameters.h"
#include "config/loaded_module.h"
#include "records/doc_settings.h"
#include "records/global_block.h"
#include "records/settings_lock.h"
#include "records/text.h"
#include "stream/format_stream.h"
#include "stream/output_stream.h"

#include <cstring>

namespace {

constexpr uint16_t kReplayCodeForm = 2;
constexpr uint16_t kFormKindOne = 1;
// Each command length must equal the number of bytes sent right after the command: 68 for the job
// packet, 2 for the footer pair.
constexpr int32_t kPacketCommandLength = static_cast<int32_t>(kJobPacketSize);
constexpr int32_t kFooterCommandLength = 2;

constexpr char kCommandIntro[] = "\x1b\x01";
constexpr char kLinePrefix[] = "@KJL ";
constexpr char kLineEnd[] = "\n";
constexpr char kStartJob[] = "STARTJOB";
constexpr char kMachine[] = " MACHINE=\"%s\"";
constexpr char kUser[] = " USER=\"%s\"";
constexpr char kEnter[] = "EN ";
constexpr char kLanguage[] = "LA=QSL/PAGE";
constexpr char kEndJob[] = "EJ ";
constexpr char kPacketCommand[] = "\x1d%lkvs{I";
constexpr char kTwoBytes[] = "%c%c";
constexpr uint32_t kFooterByte = 0x41;

// The stream operations as the record holds them.
struct BannerOperations {
    OutputStream *stream;
    KvStreamFormat format;
    KvStreamWriteString writeString;
    KvStreamWrite write;

    // The record keeps the operations as untyped pointers, so these casts must name the same
    // function types that FillRecord's functions have.
    explicit BannerOperations(const BannerParameters &b)
        : stream(b.stream), format(reinterpret_cast<KvStreamFormat>(b.formatOperation)),
          writeString(reinterpret_cast<KvStreamWriteString>(b.writeStringOperation)),
          write(reinterpret_cast<KvStreamWrite>(b.writeOperation)) {}

    // One null pointer is enough to make WriteHeader and WriteFooter return without output, which
    // is how a footer without a filled record stays silent.
    bool filled() const { return stream && format && writeString && write; }

    void strings(std::initializer_list<const char *> texts) const {
        for (const char *text : texts)
            writeString(stream, text);
    }
};

// A text field of the record as a terminated text: a field that the job
// start filled to its last byte is cut there rather than read past.
const char *Terminated(char *field, size_t size) {
    field[size - 1] = '\0';
    return field;
}

void FillRecord(JobContext &job, BannerParameters &b, const uint8_t *model) {
    b.stream = job.outputStream;
    b.documentSettings = job.threadDocumentSettings;
    b.formatOperation = reinterpret_cast<void *>(&FormatStream);
    b.writeStringOperation = reinterpret_cast<void *>(&WriteStreamString);
    b.writeOperation = reinterpret_cast<void *>(&WriteStream);
    b.modelResource = model;
    b.reserved20 = 0;
    b.reserved24 = 0;
    b.jobId = job.jobId;
}

void TakeDeviceValue(JobContext &job, BannerParameters &b) {
    DocSettings inForce(job.threadSettings);
    // With this flag set the device is not asked, and the packet carries zero in both value bytes.
    if (inForce.extraFlags() & DocSettings::kExtraNoDeviceQuery) {
        b.deviceValue = 0;
        return;
    }
    QueryDeviceValue(Terminated(job.printerName, sizeof job.printerName),
                     Terminated(b.driverName, sizeof b.driverName), inForce.driverIniPath(),
                     &b.deviceValue);
}

void WriteHeader(BannerParameters &b) {
    BannerOperations ops(b);
    if (!ops.filled())
        return;
    const char *machine = Terminated(b.machineName, sizeof b.machineName);
    const char *user = Terminated(b.userName, sizeof b.userName);
    // For machine PC1 and user U1 the text lines after the intro are: @KJL STARTJOB MACHINE="PC1"
    // USER="U1", then @KJL EN LA=QSL/PAGE. The packet command must come after them.
    ops.strings({kCommandIntro, kLinePrefix, kLineEnd});
    ops.strings({kLinePrefix, kStartJob});
    ops.format(ops.stream, kMachine, machine);
    ops.format(ops.stream, kUser, user);
    ops.strings({kLineEnd});
    ops.strings({kLinePrefix, kEnter, kLanguage, kLineEnd});
    ops.format(ops.stream, kPacketCommand, kPacketCommandLength);
    uint8_t packet[kJobPacketSize];
    BuildJobPacket(packet, machine, static_cast<uint16_t>(b.deviceValue));
    // Written by length, not as a string: the packet's second byte is zero and would end a string
    // there.
    ops.write(ops.stream, packet, kJobPacketSize);
}

void WriteFooter(BannerParameters &b) {
    BannerOperations ops(b);
    if (!ops.filled())
        return;
    ops.format(ops.stream, kPacketCommand, kFooterCommandLength);
    ops.format(ops.stream, kTwoBytes, kFooterByte, 0u);
    ops.strings({kCommandIntro, kLinePrefix, kLineEnd, kLinePrefix, kEndJob, kLineEnd,
                 kCommandIntro, kLinePrefix, kLineEnd});
}

// The form table of the model resource: at most kMaxFormEntries entries,
// and never more than the resource holds behind the table's offset.
uint16_t CopyFormTable(const ResourceView &model, uint16_t (&table)[kMaxFormEntries]) {
    // The count is read as signed, so a stored 0xFFFF becomes -1 and yields an empty table.
    int16_t claimed = static_cast<int16_t>(model.word(kModelFormCount));
    if (claimed <= 0)
        return 0;
    uint32_t count = static_cast<uint32_t>(claimed);
    if (count > kMaxFormEntries)
        count = kMaxFormEntries;
    uint32_t offset = model.word(kModelFormOffset);
    // The holds check comes first because size minus offset would wrap for an offset past the end.
    // With a size of 110 and an offset of 100, five entries fit, so a claimed 8 is cut to 5.
    uint32_t held = model.holds(offset, 0) ? (model.size() - offset) / 2 : 0;
    if (count > held)
        count = held;
    for (uint32_t i = 0; i < count; ++i)
        table[i] = model.word(offset + 2 * i);
    return static_cast<uint16_t>(count);
}

} // namespace

void BuildJobPacket(uint8_t (&packet)[kJobPacketSize], const char *machineName,
                    uint16_t deviceValue) {
    std::memset(packet, 0, sizeof packet);
    packet[0] = 0x40;
    // Low byte first: 0x1234 is stored as 0x34, 0x12.
    packet[2] = static_cast<uint8_t>(deviceValue);
    packet[3] = static_cast<uint8_t>(deviceValue >> 8);
    std::memset(packet + 4, ' ', kJobPacketNameSize);
    // The name is cut at 64 bytes and gets no terminator; a three-letter name leaves 61 spaces,
    // and a null name leaves all 64.
    uint32_t length = machineName ? TextLength(machineName, kJobPacketNameSize) : 0;
    std::memcpy(packet + 4, machineName, length);
}

int WriteJobBanner(JobContext &job, BannerPart part) {
    TakeThreadSettings(job);
    BannerParameters &b = job.bannerParameters;
    LoadedModule module(LoadResourceModule(DocSettings(job.threadSettings).driverIniPath()));
    if (!module) {
        ReportJobError(job, kErrorNotAvailable);
        return 0;
    }
    uint16_t modelId = DocSettings(job.threadDocumentSettings).modelId();
    HeldResource model(LoadResourceCopy(module.get(), modelId, kModelResourceType));
    if (!model) {
        ReportJobError(job, kErrorNotAvailable);
        return 0;
    }
    if (part == BannerPart::Header) {
        FillRecord(job, b, model.get());
        // The record is completed even when the replay code suppresses the header, so a later
        // footer call still finds its operations.
        TakeDeviceValue(job, b);
        if (DocSettings(job.threadDocumentSettings).replayCode() != kReplayCodeForm)
            WriteHeader(b);
    } else {
        b.modelResource = model.get();
        WriteFooter(b);
    }
    // The model is a copy, so the library can go first. The record only borrows the copy and must
    // not keep its address once it is released.
    module.reset();
    model.reset();
    b.modelResource = nullptr;
    // This also covers calls that wrote nothing, such as a footer with an unfilled record.
    return 1;
}

void FinishFormReplay(JobContext &job) {
    // Closing comes before every early return, so the handle is released on all paths; clearing it
    // keeps a second call from closing it again.
    if (job.printerHandle && job.printerHandle != plat::kInvalidHandle)
        plat::closeHandle(job.printerHandle);
    job.printerHandle = nullptr;
    TakeThreadSettings(job);
    DocSettings inForce(job.threadSettings);
    if (inForce.formKind() == kFormKindOne)
        return;
    LoadedModule resources(LoadResourceModule(inForce.driverIniPath()));
    if (!resources)
        return;
    HeldResource model(LoadResourceCopy(resources.get(), inForce.modelId(), kModelResourceType));
    resources.reset();
    if (!model)
        return;
    GlobalBlock path(plat::kMaxPath);
    if (!path)
        return;
    LoadedModule formModule(LoadFormModule(inForce.driverIniPath(), path.as<char>()));
    if (!formModule)
        return;
    FormParameters form{};
    if (!ComputeFormParameters(job, &form, job.threadSettings))
        return;
    // The entry point lies in the form module, so formModule must stay loaded until the call below
    // returns.
    KvFormFinish finish = FormFinishEntry(formModule.get());
    if (!finish)
        return;
    // Entries past count stay zero.
    uint16_t table[kMaxFormEntries] = {};
    uint16_t count = CopyFormTable(ResourceView(model.get()), table);
    finish(inForce.replayFormValue(), &form, count, table, job.firstPageMark);
}
