// The 1312-byte block of print settings that the driver's rendering side
// sends in every settings record, and that settings files carry unchanged.
//
// DocSettings is a read-only view: the system never changes a byte of the
// block, it only reads the fields below. Every read is little-endian and
// bounded by the block, so an offset past its end reads as 0 instead of
// reading past it. Text fields are read within their field whether or not
// the driver put a NUL inside it.
#pragma once

#include "byte_view.h"
#include "job_context.h"

#include <bit>
#include <cstdint>
#include <string_view>

static_assert(std::endian::native == std::endian::little,
              "the settings block is read as little-endian in place");

class DocSettings : public ByteView {
public:
    // Offsets of the fields the system interprets.
    static constexpr uint32_t kModelId = 0;
    static constexpr uint32_t kFirstSizeA = 4;
    static constexpr uint32_t kFirstSizeB = 8;
    static constexpr uint32_t kSecondSizeA = 12;
    static constexpr uint32_t kSecondSizeB = 16;
    static constexpr uint32_t kOrientation = 36;
    static constexpr uint32_t kPaperId = 38;
    static constexpr uint32_t kCopyCount = 40;
    static constexpr uint32_t kFormKind = 44;
    static constexpr uint32_t kCopyMode = 46;
    static constexpr uint32_t kDriverIniPath = 56;
    static constexpr uint32_t kDriverIniPathSize = 260;
    static constexpr uint32_t kFormSelector = 646;
    static constexpr uint32_t kFormValue = 652;
    static constexpr uint32_t kLayoutFlags = 658;
    static constexpr uint32_t kLayoutByte = 659;
    static constexpr uint32_t kKindCode = 660;
    static constexpr uint32_t kFirstCustomUnit = 662;
    static constexpr uint32_t kFirstCustomWidth = 664;
    static constexpr uint32_t kFirstCustomHeight = 666;
    static constexpr uint32_t kSecondCustomUnit = 668;
    static constexpr uint32_t kSecondCustomWidth = 670;
    static constexpr uint32_t kSecondCustomHeight = 672;
    static constexpr uint32_t kScalingPercent = 676;
    static constexpr uint32_t kScalingLimit = 678;
    static constexpr uint32_t kSecondPaperId = 680;
    static constexpr uint32_t kLayoutCode = 682;
    static constexpr uint32_t kBookletVariant = 686;
    static constexpr uint32_t kExtraFlags = 701;
    static constexpr uint32_t kReplayCode = 702;
    static constexpr uint32_t kReplayFormValue = 704;
    static constexpr uint32_t kFormParameter = 710;
    static constexpr uint32_t kOptionBlocks = 728; // three 16-byte blocks
    static constexpr uint32_t kOptionBlockSize = 16;
    static constexpr uint32_t kOptionBlockCount = 3;
    static constexpr uint32_t kOptionMode = 776;
    static constexpr uint32_t kOptionFlags = 778;
    static constexpr uint32_t kOptionValueA = 782;
    static constexpr uint32_t kOptionValueB = 784;
    static constexpr uint32_t kOverlayBlock = 800;
    static constexpr uint32_t kOverlayBlockSize = ::kOverlayBlockSize;
    static constexpr uint32_t kOverlayPathStart = ::kOverlayPathOffset; // within the block
    static constexpr uint32_t kHeaderValue = 1088;
    static constexpr uint32_t kHeaderText1 = 1092;
    static constexpr uint32_t kHeaderText1Size = 8;
    static constexpr uint32_t kHeaderText2 = 1100;
    static constexpr uint32_t kHeaderText2Size = 16;
    static constexpr uint32_t kHeaderText3 = 1116;
    static constexpr uint32_t kHeaderText3Size = 16;
    static constexpr uint32_t kOptionBits = 1164;
    static constexpr uint32_t kSecondLayoutValue = 1168;
    static constexpr uint32_t kSignatureSize = 1230;
    static constexpr uint32_t kBookletBits = 1240;

    // Fields that only take part in the settings comparison; their meaning
    // belongs to the driver. Words unless named otherwise.
    static constexpr uint32_t kCompared42 = 42;
    static constexpr uint32_t kCompared654 = 654;
    static constexpr uint32_t kCompared656 = 656;
    static constexpr uint32_t kDuplexCompared688 = 688; // duplex, orientation unchanged
    static constexpr uint32_t kDuplexCompared690 = 690; // duplex
    static constexpr uint32_t kDuplexCompared692 = 692; // duplex
    static constexpr uint32_t kCompared694 = 694;       // four words, 694 to 700
    static constexpr uint32_t kCompared694Count = 4;
    static constexpr uint32_t kReplayCompared708 = 708; // when the replay code is not 0
    static constexpr uint32_t kCompared722 = 722;       // three words, 722 to 726
    static constexpr uint32_t kCompared722Count = 3;
    static constexpr uint32_t kCompared780 = 780;
    static constexpr uint32_t kCompared790 = 790;
    static constexpr uint32_t kOptionCompared792 = 792; // dword, option mode 2
    static constexpr uint32_t kOptionCompared796 = 796; // dword, option mode 2
    static constexpr uint32_t kCompared1220 = 1220;
    static constexpr uint32_t kFlagCompared1222 = 1222; // when extra flag 0x80
    static constexpr uint32_t kKindCompared1224 = 1224; // dword, when the kind code is 302
    static constexpr uint32_t kCompared1228 = 1228;
    static constexpr uint32_t kBookletCompared1232 = 1232; // dword, when booklet bit 0x02
    static constexpr uint32_t kCompared1256 = 1256;        // dword
    static constexpr uint32_t kCompared1260 = 1260;
    static constexpr uint32_t kCompared1262 = 1262;
    static constexpr uint16_t kKindCodeCompare1224 = 302;

    // Bits of the layout flags word (658), of its high byte (659), of the
    // extra flags (701), the option bits (1164) and the booklet bits (1240).
    static constexpr uint16_t kLayoutScalingLimit = 0x01;
    static constexpr uint16_t kLayoutDuplex = 0x04;
    static constexpr uint16_t kLayoutOn = 0x08;
    static constexpr uint8_t kLayoutBytePageOverlay = 0x01;
    static constexpr uint8_t kLayoutByteFirstPageOnly = 0x02;
    static constexpr uint8_t kLayoutByteReverseOrder = 0x08;
    static constexpr uint8_t kLayoutByteNoSystemCopies = 0x40;
    static constexpr uint8_t kExtraBlankPageTest = 0x01;
    static constexpr uint8_t kExtraNoDeviceQuery = 0x04;
    static constexpr uint8_t kExtraCompare1222 = 0x80;
    static constexpr uint32_t kOptionSecondLayoutValue = 0x01;
    static constexpr uint32_t kOptionBlankHalfSheet = 0x10;
    static constexpr uint32_t kOptionHeaderBit = 0x800;
    static constexpr uint32_t kBookletExplicitSignature = 0x01;
    static constexpr uint32_t kBookletCompare1232 = 0x02;
    static constexpr uint32_t kBookletHeaderBit = 0x10;

    // block holds size bytes, normally the whole block; a field that lies
    // beyond a shorter block reads as 0 (texts as empty).
    explicit DocSettings(const uint8_t *block, uint32_t size = kDocSettingsSize)
        : ByteView(block, size < kDocSettingsSize ? size : kDocSettingsSize) {}
    explicit DocSettings(const uint8_t (&block)[kDocSettingsSize])
        : ByteView(block, kDocSettingsSize) {}

    // The field's bytes up to its first NUL, or the whole field when the
    // driver put none inside it. Never reaches past the field.
    std::string_view text(uint32_t offset, uint32_t fieldSize) const {
        if (!holds(offset, fieldSize))
            return {};
        const char *start = reinterpret_cast<const char *>(data() + offset);
        uint32_t length = 0;
        while (length < fieldSize && start[length] != '\0')
            ++length;
        return {start, length};
    }
    // Whether a NUL lies inside the field (a field beyond the block has none).
    bool terminated(uint32_t offset, uint32_t fieldSize) const {
        return holds(offset, fieldSize) && text(offset, fieldSize).size() < fieldSize;
    }
    // A block of fieldSize bytes inside the settings, or null.
    const uint8_t *bytes(uint32_t offset, uint32_t fieldSize) const {
        return holds(offset, fieldSize) ? data() + offset : nullptr;
    }

    uint16_t modelId() const { return word(kModelId); }
    uint32_t firstSizeA() const { return dword(kFirstSizeA); }
    uint32_t firstSizeB() const { return dword(kFirstSizeB); }
    uint32_t secondSizeA() const { return dword(kSecondSizeA); }
    uint32_t secondSizeB() const { return dword(kSecondSizeB); }
    uint16_t orientation() const { return word(kOrientation); }
    uint16_t paperId() const { return word(kPaperId); }
    int16_t copyCount() const { return static_cast<int16_t>(word(kCopyCount)); }
    uint16_t formKind() const { return word(kFormKind); }
    uint16_t copyMode() const { return word(kCopyMode); }

    // The DriverIni path as a C string inside the block. A field without a
    // NUL does not hold a path (cutting it would name another file), so it
    // reads as the empty path.
    const char *driverIniPath() const {
        if (!terminated(kDriverIniPath, kDriverIniPathSize))
            return "";
        return reinterpret_cast<const char *>(data() + kDriverIniPath);
    }

    uint16_t formSelector() const { return word(kFormSelector); }
    uint16_t formValue() const { return word(kFormValue); }
    uint16_t layoutFlags() const { return word(kLayoutFlags); }
    uint8_t layoutByte() const { return byte(kLayoutByte); }
    uint16_t kindCode() const { return word(kKindCode); }
    uint16_t firstCustomUnit() const { return word(kFirstCustomUnit); }
    uint16_t firstCustomWidth() const { return word(kFirstCustomWidth); }
    uint16_t firstCustomHeight() const { return word(kFirstCustomHeight); }
    uint16_t secondCustomUnit() const { return word(kSecondCustomUnit); }
    uint16_t secondCustomWidth() const { return word(kSecondCustomWidth); }
    uint16_t secondCustomHeight() const { return word(kSecondCustomHeight); }
    uint16_t scalingPercent() const { return word(kScalingPercent); }
    uint16_t scalingLimit() const { return word(kScalingLimit); }
    uint16_t secondPaperId() const { return word(kSecondPaperId); }
    uint16_t layoutCode() const { return word(kLayoutCode); }
    uint16_t bookletVariant() const { return word(kBookletVariant); }
    uint8_t extraFlags() const { return byte(kExtraFlags); }
    uint16_t replayCode() const { return word(kReplayCode); }
    uint32_t replayFormValue() const { return dword(kReplayFormValue); }
    uint16_t formParameter() const { return word(kFormParameter); }
    uint16_t optionMode() const { return word(kOptionMode); }
    uint16_t optionFlags() const { return word(kOptionFlags); }
    uint16_t optionValueA() const { return word(kOptionValueA); }
    uint16_t optionValueB() const { return word(kOptionValueB); }
    const uint8_t *overlayBlock() const { return bytes(kOverlayBlock, kOverlayBlockSize); }
    // The overlay source file's path, within the overlay block.
    std::string_view overlayPath() const {
        return text(kOverlayBlock + kOverlayPathStart, kOverlayBlockSize - kOverlayPathStart);
    }
    uint32_t headerValue() const { return dword(kHeaderValue); }
    std::string_view headerText1() const { return text(kHeaderText1, kHeaderText1Size); }
    std::string_view headerText2() const { return text(kHeaderText2, kHeaderText2Size); }
    std::string_view headerText3() const { return text(kHeaderText3, kHeaderText3Size); }
    uint32_t optionBits() const { return dword(kOptionBits); }
    uint16_t secondLayoutValue() const { return word(kSecondLayoutValue); }
    uint16_t signatureSize() const { return word(kSignatureSize); }
    uint32_t bookletBits() const { return dword(kBookletBits); }

    // The layout value the comparison and the interpretation use: the layout
    // code when layout is on, else the second layout value when the option
    // bits name it, else none.
    uint16_t layoutValue() const {
        if (layoutFlags() & kLayoutOn)
            return layoutCode();
        if (optionBits() & kOptionSecondLayoutValue)
            return secondLayoutValue();
        return 0;
    }
};
