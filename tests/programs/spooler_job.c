#include "spooler_job.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

const char *const kSpoolHookNames[KV_SLOT_COUNT] = {[KV_SLOT_ABORT] = "DrvSplAbort",
                                                    [KV_SLOT_CLOSE] = "DrvSplClose",
                                                    [KV_SLOT_END_DOC] = "DrvSplEndDoc",
                                                    [KV_SLOT_END_PAGE] = "DrvSplEndPage",
                                                    [KV_SLOT_START_DOC] = "DrvSplStartDoc",
                                                    [KV_SLOT_START_PAGE] = "DrvSplStartPage",
                                                    [KV_SLOT_WRITE_PRINTER] = "DrvSplWritePrinter"};

/* The settings block and the fields the job sets (little-endian). */
enum {
    /* Offsets from kModelId on count from the start of the settings block, which lies 4 bytes into
       the record; the ini path takes bytes 56 to 315 of the block. */
    kRecordTypeDocument = 17,
    kSettingsSize = 1312,
    kRecordSize = 4 + kSettingsSize,
    kModelId = 0,
    kFirstSizeA = 4,
    kFirstSizeB = 8,
    kSecondSizeA = 12,
    kSecondSizeB = 16,
    kOrientation = 36,
    kCopyCount = 40,
    kDriverIni = 56,
    kDriverIniSize = 260,
    kLayoutFlags = 658,
    kLayoutOn = 0x08,
    kLayoutCode = 682,
    kExtraFlags = 701,
    kExtraNoDeviceQuery = 0x04 /* the test printer has no channel to ask */
};

/* The job header's fixed parts and the job packet behind it. */
static const char kHeaderStart[] = "\x1b\x01@KJL \n@KJL STARTJOB MACHINE=\"";
static const char kHeaderUser[] = " USER=\"";
/* The literal is split after the escape because a hex escape takes in every hex digit that
   follows: joined, the 6 and the 8 would become part of it. */
static const char kHeaderEnd[] = "\n@KJL EN LA=QSL/PAGE\n\x1d"
                                 "68kvs{I";
static const char kFooterStart[] = "\x1d"
                                   "2kvs{I";
/* A frame head is 8 bytes: KVJ, one kind byte and a little-endian 32-bit payload length. */
enum { kPacketSize = 68, kPacketName = 4, kFrameHead = 8 };

typedef KvHandle(KV_HOOK_CALL *StartDocOp)(KvHandle, uint32_t);
typedef int(KV_HOOK_CALL *WritePrinterOp)(KvHandle, void *, uint32_t, uint32_t *);
typedef int(KV_HOOK_CALL *PageOp)(KvHandle);
typedef void(KV_HOOK_CALL *JobOp)(KvHandle);

static void Say(char *why, size_t size, const char *format, ...) {
    va_list list;
    va_start(list, format);
    vsnprintf(why, size, format, list);
    va_end(list);
}

/* Does nothing once failed is set, so callers may append several times and test the flag at the
   end. Capacity starts at 4096 and doubles until the data fits: with 4000 bytes held, adding 5000
   passes 8192 (4192 free) and settles on 16384. */
void KvBytesAppend(KvBytes *bytes, const void *data, size_t size) {
    if (bytes->failed || size == 0)
        return;
    if (size > bytes->capacity - bytes->size) {
        size_t capacity = bytes->capacity ? bytes->capacity : 4096;
        while (capacity - bytes->size < size)
            capacity *= 2;
        /* The result goes into its own pointer because a failed realloc leaves the old block
           allocated, and data must keep pointing at it for KvBytesFree. */
        uint8_t *grown = realloc(bytes->data, capacity);
        if (!grown) {
            bytes->failed = 1;
            return;
        }
        bytes->data = grown;
        bytes->capacity = capacity;
    }
    memcpy(bytes->data + bytes->size, data, size);
    bytes->size += size;
}

void KvBytesFree(KvBytes *bytes) {
    free(bytes->data);
    memset(bytes, 0, sizeof *bytes);
}

KvBytes KvReadFile(const char *path) {
    KvBytes bytes = {0};
    FILE *file = fopen(path, "rb");
    if (!file) {
        bytes.failed = 1;
        return bytes;
    }
    char piece[4096];
    size_t n;
    while ((n = fread(piece, 1, sizeof piece, file)) > 0)
        KvBytesAppend(&bytes, piece, n);
    if (ferror(file))
        bytes.failed = 1;
    fclose(file);
    return bytes;
}

/* snprintf returns the length the whole path needs, without the terminator, so n must be strictly
   below size: 7 characters fit in 8 bytes, 8 do not. When 0 is returned, out may hold a cut-off
   path. */
int KvJoinPath(char *out, size_t size, const char *dir, char separator, const char *name) {
    const int n = snprintf(out, size, "%s%c%s", dir, separator, name);
    return n > 0 && (size_t)n < size;
}

static void PutWord(uint8_t *at, uint16_t value) {
    at[0] = (uint8_t)value;
    at[1] = (uint8_t)(value >> 8);
}

static void PutDword(uint8_t *at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        at[i] = (uint8_t)(value >> (8 * i));
}

static uint32_t Dword(const uint8_t *at) {
    return (uint32_t)at[0] | (uint32_t)at[1] << 8 | (uint32_t)at[2] << 16 | (uint32_t)at[3] << 24;
}

/* A 1-up letter on A4 for model 1 of the example resources. */
static int SettingsRecord(uint8_t record[kRecordSize], const char *iniPath) {
    memset(record, 0, kRecordSize);
    record[0] = kRecordTypeDocument;
    uint8_t *block = record + 4;
    PutWord(block + kModelId, 1);
    PutDword(block + kFirstSizeA, 2100);
    PutDword(block + kFirstSizeB, 2970);
    PutDword(block + kSecondSizeA, 4960);
    PutDword(block + kSecondSizeB, 7015);
    PutWord(block + kOrientation, 1);
    PutWord(block + kCopyCount, 1);
    block[kLayoutFlags] |= kLayoutOn;
    PutWord(block + kLayoutCode, 1);
    block[kExtraFlags] |= kExtraNoDeviceQuery;
    /* At most 259 characters are accepted; the copy leaves out the terminator, and the zero fill
       above supplies it within the 260-byte field. */
    size_t length = strlen(iniPath);
    if (length >= kDriverIniSize)
        return 0;
    memcpy(block + kDriverIni, iniPath, length);
    return 1;
}

int KvRunSpoolerPages(KvHookProc table[KV_SLOT_COUNT], void *printer, uint32_t jobId,
                      const char *iniPath, const KvJobPages *pages, char *why, size_t whySize) {
    StartDocOp startDoc = (StartDocOp)table[KV_SLOT_START_DOC];
    WritePrinterOp writePrinter = (WritePrinterOp)table[KV_SLOT_WRITE_PRINTER];
    PageOp startPage = (PageOp)table[KV_SLOT_START_PAGE];
    PageOp endPage = (PageOp)table[KV_SLOT_END_PAGE];
    JobOp endDoc = (JobOp)table[KV_SLOT_END_DOC];
    JobOp abortDoc = (JobOp)table[KV_SLOT_ABORT];
    JobOp closeJob = (JobOp)table[KV_SLOT_CLOSE];

    uint8_t record[kRecordSize];
    if (!SettingsRecord(record, iniPath)) {
        Say(why, whySize, "the ini path does not fit the settings block: %s", iniPath);
        return 0;
    }
    KvHandle job = startDoc(printer, jobId);
    if (!job) {
        Say(why, whySize, "DrvSplStartDoc refused the job");
        return 0;
    }
    uint32_t written = 0;
    if (writePrinter(job, record, sizeof record, &written) != 1 || written != sizeof record) {
        Say(why, whySize, "DrvSplWritePrinter took %u of the %u bytes of the settings record",
            (unsigned)written, (unsigned)sizeof record);
        abortDoc(job);
        closeJob(job);
        return 0;
    }
    for (uint32_t number = 1; number <= pages->count; ++number) {
        uint32_t size = 0;
        const uint8_t *data = pages->page(pages->context, number, &size);
        if (startPage(job) != 1 || writePrinter(job, (void *)data, size, &written) != 1 ||
            written != size || endPage(job) != 1) {
            Say(why, whySize, "page %u was refused", (unsigned)number);
            abortDoc(job);
            closeJob(job);
            return 0;
        }
    }
    endDoc(job);
    closeJob(job);
    return 1;
}

/* The host's two pages of text, each followed by its four flag bytes: no
   flag set. */
static const uint8_t *TextPage(void *context, uint32_t number, uint32_t *size) {
    static const char *const texts[] = {
        "The first page of the spooler host's job.\r\n",
        "The second and last page, with bytes of every kind: \x1b\x01\x1a\xff.\r\n"};
    uint8_t *data = context;
    const size_t length = strlen(texts[number - 1]);
    memset(data, 0, 128);
    memcpy(data, texts[number - 1], length);
    *size = (uint32_t)length + 4;
    return data;
}

int KvRunSpoolerJob(KvHookProc table[KV_SLOT_COUNT], void *printer, uint32_t jobId,
                    const char *iniPath, char *why, size_t whySize) {
    uint8_t data[128];
    const KvJobPages pages = {2, TextPage, data};
    return KvRunSpoolerPages(table, printer, jobId, iniPath, &pages, why, whySize);
}

/* Whether the bytes at *at begin with text; moves *at behind it if so. */
static int Expect(const KvBytes *output, size_t *at, const char *text, size_t length) {
    if (output->size - *at < length || memcmp(output->data + *at, text, length) != 0)
        return 0;
    *at += length;
    return 1;
}

/* The position of the next quotation mark from at, or 0 when there is none. */
static int QuoteEnd(const KvBytes *output, size_t at, size_t *end) {
    const uint8_t *quote = memchr(output->data + at, '"', output->size - at);
    if (!quote)
        return 0;
    *end = (size_t)(quote - output->data);
    return 1;
}

#define TEXT(t) t, sizeof(t) - 1

/* Walks the output once with at as the read position. The names go but their quotes stay:
   MACHINE="PC7" USER="ann" becomes MACHINE="" USER="". On failure canonical may hold a part of the
   result, which the caller still has to free. */
int KvCanonicalOutput(const KvBytes *output, KvBytes *canonical, char *why, size_t whySize) {
    size_t at = 0, end = 0;
    if (!Expect(output, &at, TEXT(kHeaderStart)) || !QuoteEnd(output, at, &end)) {
        Say(why, whySize, "no job header with a machine name");
        return 0;
    }
    KvBytesAppend(canonical, TEXT(kHeaderStart));
    KvBytesAppend(canonical, "\"", 1);
    at = end + 1;
    if (!Expect(output, &at, TEXT(kHeaderUser)) || !QuoteEnd(output, at, &end)) {
        Say(why, whySize, "no user name behind the machine name at byte %lu", (unsigned long)at);
        return 0;
    }
    KvBytesAppend(canonical, TEXT(kHeaderUser));
    KvBytesAppend(canonical, "\"", 1);
    at = end + 1;
    if (!Expect(output, &at, TEXT(kHeaderEnd)) || output->size - at < kPacketSize) {
        Say(why, whySize, "the job header is not whole at byte %lu", (unsigned long)at);
        return 0;
    }
    KvBytesAppend(canonical, TEXT(kHeaderEnd));
    uint8_t packet[kPacketSize];
    memcpy(packet, output->data + at, kPacketSize);
    /* The first 4 bytes of the packet stay comparable; the other 64 become spaces, so differences
       there go unseen. */
    memset(packet + kPacketName, ' ', kPacketSize - kPacketName);
    KvBytesAppend(canonical, packet, kPacketSize);
    at += kPacketSize;

    size_t frames = 0;
    while (output->size - at >= kFrameHead && memcmp(output->data + at, "KVJ", 3) == 0) {
        const uint8_t kind = output->data[at + 3];
        const uint32_t length = Dword(output->data + at + 4);
        /* length comes from the output itself. The loop condition guarantees at least 8 bytes from
           at, so the right side cannot wrap, whereas adding length to at could where size_t has 32
           bits. */
        if (length > output->size - at - kFrameHead) {
            Say(why, whySize, "frame %lu (%c) at byte %lu runs past the end",
                (unsigned long)(frames + 1), kind, (unsigned long)at);
            return 0;
        }
        /* An index into canonical, not a pointer, because the append may move the buffer. */
        const size_t payload = canonical->size + kFrameHead;
        KvBytesAppend(canonical, output->data + at, kFrameHead + length);
        /* A failed append has stored nothing, so payload would lie beyond the bytes held and the
           fills below must not run. */
        if (canonical->failed)
            break;
        /* These frames carry the settings block without the record's 4 leading bytes, so
           kDriverIni applies directly to the payload. */
        if ((kind == 'O' || kind == 'S') && length == kSettingsSize)
            memset(canonical->data + payload + kDriverIni, 0, kDriverIniSize);
        if ((kind == 'P' || kind == 'B') && length >= 4)
            memset(canonical->data + payload, 0, 4);
        at += kFrameHead + length;
        ++frames;
    }
    /* A copy moves over the footer's start while at stays in front of it, so the append below
       takes in the footer and whatever follows; extra bytes after the footer thus count as a
       difference. */
    size_t footer = at;
    if (frames == 0 || !Expect(output, &footer, TEXT(kFooterStart))) {
        Say(why, whySize, "%lu frames, then no footer at byte %lu", (unsigned long)frames,
            (unsigned long)at);
        return 0;
    }
    KvBytesAppend(canonical, output->data + at, output->size - at);
    if (canonical->failed) {
        Say(why, whySize, "out of memory");
        return 0;
    }
    return 1;
}

int KvCheckOutput(const KvBytes *output, const char *expected, int write) {
    char why[256] = "";
    KvBytes canonical = {0};
    if (!KvCanonicalOutput(output, &canonical, why, sizeof why)) {
        fprintf(stderr, "spooler host: the printer output (%lu bytes) is not a job's: %s\n",
                (unsigned long)output->size, why);
        KvBytesFree(&canonical);
        return 1;
    }
    int status = 0;
    if (write) {
        FILE *file = fopen(expected, "wb");
        if (!file || fwrite(canonical.data, 1, canonical.size, file) != canonical.size) {
            fprintf(stderr, "spooler host: cannot write %s\n", expected);
            status = 1;
        }
        /* Buffered bytes may be written out only at fclose, so its failure counts as a failed
           write too. */
        if (file && fclose(file) != 0)
            status = 1;
        if (status == 0)
            printf("spooler host: wrote %s (%lu bytes)\n", expected, (unsigned long)canonical.size);
        KvBytesFree(&canonical);
        return status;
    }
    KvBytes want = KvReadFile(expected);
    if (want.failed) {
        fprintf(stderr, "spooler host: cannot read %s\n", expected);
        status = 1;
    } else if (want.size != canonical.size ||
               memcmp(want.data, canonical.data, canonical.size) != 0) {
        /* When one form is a prefix of the other, the position reported is the shorter length: 900
           for 900 bytes against 1000. */
        size_t first = 0;
        while (first < want.size && first < canonical.size &&
               want.data[first] == canonical.data[first])
            ++first;
        fprintf(stderr,
                "spooler host: the printer output differs from the native run's (%s): %lu "
                "bytes instead of %lu, first difference at byte %lu of the compared form (an "
                "output changed on purpose is taken in by the native build's kvspooler_host "
                "with --write)\n",
                expected, (unsigned long)canonical.size, (unsigned long)want.size,
                (unsigned long)first);
        status = 1;
    } else {
        printf("spooler host: %lu bytes of printer output; header, frames and footer as the "
               "native run's\n",
               (unsigned long)output->size);
    }
    KvBytesFree(&want);
    KvBytesFree(&canonical);
    return status;
}
