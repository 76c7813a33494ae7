/*
 * Sets and shows the fields of a raw settings block by name, driven by one table that gives a
 * field its kind, its offset and a size or bit mask. A caller looks a name up and passes the field
 * to SetSettingsField, which parses the text and stores it low byte first; FormatSettingsField and
 * DescriptionValue read the bytes back through DocSettings. Several names cover the same bytes, as
 * a flag and the word that holds it do, so of two such settings the later one wins. Names with an
 * @ bypass the table and address bytes directly. Input that does not fit is refused with a
 * ToolError.
 */
#include "settings_fields.h"

#include "hex_bytes.h"

#include "records/doc_settings.h"
#include "tool_error.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <vector>

namespace kvtool {

namespace {

using DS = DocSettings;

// The words are a convenience beside plain numbers, not a limit: copy-mode takes "printer", "2" or
// an unlisted 7.
constexpr FieldChoice kCopyModes[] = {{"system", 1}, {"printer", 2}};
// The codes do not follow the number of pages: booklet is 2 and 4up is 3.
constexpr FieldChoice kLayouts[] = {{"1up", 0}, {"2up", 1}, {"booklet", 2}, {"4up", 3}};
// Code 1 has no word, so it is entered and shown as a bare number.
constexpr FieldChoice kReplayCodes[] = {{"none", 0}, {"form", 2}};
constexpr FieldChoice kOptionModes[] = {{"none", 0}, {"blocks", 1}, {"values", 2}};

// clang-format off
const SettingsField kFields[] = {
    {"model", FieldKind::Word, DS::kModelId, 0, "model resource id (paper record, type 514)"},
    {"first-size", FieldKind::Pair, DS::kFirstSizeA, 0, "first size, both dimensions"},
    {"second-size", FieldKind::Pair, DS::kSecondSizeA, 0, "second size, both dimensions"},
    {"orientation", FieldKind::Word, DS::kOrientation, 0, "orientation code"},
    {"paper", FieldKind::Word, DS::kPaperId, 0, "paper id (256 and 1000 up: custom sizes)"},
    {"copies", FieldKind::SignedWord, DS::kCopyCount, 0, "copy count"},
    {"form-kind", FieldKind::Word, DS::kFormKind, 0, "form kind (1: no form finishing)"},
    {"copy-mode", FieldKind::Word, DS::kCopyMode, 0, "copy mode (1: the system repeats the job)",
     kCopyModes},
    {"driver-ini", FieldKind::Text, DS::kDriverIniPath, DS::kDriverIniPathSize,
     "full path of the driver ini file"},
    {"form-selector", FieldKind::Word, DS::kFormSelector, 0, "form selector"},
    {"form-value", FieldKind::Word, DS::kFormValue, 0, "form value"},
    {"layout-flags", FieldKind::WordBits, DS::kLayoutFlags, 0, "layout flags"},
    {"scaling-limit", FieldKind::Flag, DS::kLayoutFlags, DS::kLayoutScalingLimit,
     "scaling limit on (0x01 of 658)"},
    {"duplex", FieldKind::Flag, DS::kLayoutFlags, DS::kLayoutDuplex, "duplex (0x04 of 658)"},
    {"layout-on", FieldKind::Flag, DS::kLayoutFlags, DS::kLayoutOn,
     "layout on: the layout code applies (0x08 of 658)"},
    {"overlay", FieldKind::Flag, DS::kLayoutByte, DS::kLayoutBytePageOverlay,
     "page overlay (0x01 of 659)"},
    {"overlay-first-page", FieldKind::Flag, DS::kLayoutByte, DS::kLayoutByteFirstPageOnly,
     "overlay on the first page only (0x02 of 659)"},
    {"reverse", FieldKind::Flag, DS::kLayoutByte, DS::kLayoutByteReverseOrder,
     "reverse order (0x08 of 659)"},
    {"no-system-copies", FieldKind::Flag, DS::kLayoutByte, DS::kLayoutByteNoSystemCopies,
     "the system must not make the copies (0x40 of 659)"},
    {"kind-code", FieldKind::Word, DS::kKindCode, 0, "kind code"},
    {"custom-unit", FieldKind::Word, DS::kFirstCustomUnit, 0,
     "unit of the first custom size (1: 0.1 mm, else 0.01 inch)"},
    {"custom-width", FieldKind::Word, DS::kFirstCustomWidth, 0, "first custom width"},
    {"custom-height", FieldKind::Word, DS::kFirstCustomHeight, 0, "first custom height"},
    {"second-custom-unit", FieldKind::Word, DS::kSecondCustomUnit, 0, "unit of the second custom size"},
    {"second-custom-width", FieldKind::Word, DS::kSecondCustomWidth, 0, "second custom width"},
    {"second-custom-height", FieldKind::Word, DS::kSecondCustomHeight, 0, "second custom height"},
    {"scaling", FieldKind::Word, DS::kScalingPercent, 0, "scaling percent"},
    {"scaling-upper", FieldKind::Word, DS::kScalingLimit, 0, "scaling upper limit"},
    {"second-paper", FieldKind::Word, DS::kSecondPaperId, 0, "second paper id"},
    {"layout", FieldKind::Layout, DS::kLayoutCode, 0, "layout: 1up, 2up, booklet or 4up",
     kLayouts, false},
    {"layout-code", FieldKind::Word, DS::kLayoutCode, 0,
     "layout code (1: 2-up, 2: booklet, 3: 4-up)", kLayouts},
    {"booklet-variant", FieldKind::Word, DS::kBookletVariant, 0, "booklet variant"},
    {"extra-flags", FieldKind::Byte, DS::kExtraFlags, 0, "extra flags"},
    {"blank-test", FieldKind::Flag, DS::kExtraFlags, DS::kExtraBlankPageTest,
     "blank-page test (0x01 of 701)"},
    {"no-device-query", FieldKind::Flag, DS::kExtraFlags, DS::kExtraNoDeviceQuery,
     "no device query (0x04 of 701)"},
    {"replay", FieldKind::Word, DS::kReplayCode, 0, "replay code (2: form-replay job)",
     kReplayCodes},
    {"replay-form-value", FieldKind::Dword, DS::kReplayFormValue, 0,
     "form value handed to the form module"},
    {"form-parameter", FieldKind::Word, DS::kFormParameter, 0, "form parameter"},
    {"option-mode", FieldKind::Word, DS::kOptionMode, 0,
     "option mode (1: the blocks at 728, 2: the values at 782...)", kOptionModes},
    {"option-flags", FieldKind::Word, DS::kOptionFlags, 0, "option flags"},
    {"option-a", FieldKind::Word, DS::kOptionValueA, 0, "option value (782)"},
    {"option-b", FieldKind::Word, DS::kOptionValueB, 0, "option value (784)"},
    {"overlay-file", FieldKind::Text, DS::kOverlayBlock + DS::kOverlayPathStart,
     DS::kOverlayBlockSize - DS::kOverlayPathStart, "overlay source file"},
    {"header-value", FieldKind::Dword, DS::kHeaderValue, 0, "job header value"},
    {"header-text1", FieldKind::Text, DS::kHeaderText1, DS::kHeaderText1Size, "job header text"},
    {"header-text2", FieldKind::Text, DS::kHeaderText2, DS::kHeaderText2Size, "job header text"},
    {"header-text3", FieldKind::Text, DS::kHeaderText3, DS::kHeaderText3Size, "job header text"},
    {"option-bits", FieldKind::DwordBits, DS::kOptionBits, 0, "option bits"},
    {"second-layout", FieldKind::Flag, DS::kOptionBits, DS::kOptionSecondLayoutValue,
     "the layout value comes from 1168 (0x01 of 1164)"},
    {"blank-half-sheet", FieldKind::Flag, DS::kOptionBits, DS::kOptionBlankHalfSheet,
     "blank half sheet before each section (0x10 of 1164)"},
    {"header-bit", FieldKind::Flag, DS::kOptionBits + 1, DS::kOptionHeaderBit >> 8,
     "job header bit (0x800 of 1164)"},
    {"second-layout-value", FieldKind::Word, DS::kSecondLayoutValue, 0, "second layout value"},
    {"signature", FieldKind::Signature, DS::kSignatureSize, 0,
     "explicit booklet signature in sheets (off: none)", {}, false},
    {"signature-size", FieldKind::Word, DS::kSignatureSize, 0, "booklet signature size in sheets"},
    {"booklet-bits", FieldKind::DwordBits, DS::kBookletBits, 0, "booklet bits"},
    {"explicit-signature", FieldKind::Flag, DS::kBookletBits, DS::kBookletExplicitSignature,
     "explicit signature size (0x01 of 1240)"},
    {"booklet-header-bit", FieldKind::Flag, DS::kBookletBits, DS::kBookletHeaderBit,
     "job header bit (0x10 of 1240)"},
};
// clang-format on

void PutWord(uint8_t *block, uint32_t offset, uint32_t value) {
    // Writing byte by byte gives the same order on any host and needs no alignment: 0x1234 is
    // stored as 34 12. Bits above the sixteenth are dropped, so the value must be bounded
    // beforehand.
    block[offset] = static_cast<uint8_t>(value);
    block[offset + 1] = static_cast<uint8_t>(value >> 8);
}

// The low word goes first, which makes the four bytes little-endian: 0x00010002 is stored as 02 00
// 01 00.
void PutDword(uint8_t *block, uint32_t offset, uint32_t value) {
    PutWord(block, offset, value & 0xFFFF);
    PutWord(block, offset + 2, value >> 16);
}

// Compares without regard to case. The lengths must be tested first, because this form of
// std::equal reads as many characters from b as a has. The casts are needed since tolower is
// undefined for negative char values other than EOF.
bool SameText(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Words are tried before numbers, and the two must not be confused: for the layout, "2up" gives
// code 1, while a plain "2" gives code 2, the booklet. max bounds numbers only; the value of a
// matching word is returned as the table has it.
uint64_t ChoiceOrNumber(const SettingsField &field, std::string_view value, uint64_t max) {
    for (const FieldChoice &choice : field.choices) {
        if (SameText(choice.name, value))
            return choice.value;
    }
    try {
        return ParseNumber(value, max);
    } catch (const ToolError &) {
        // Without choices the message from ParseNumber is passed on unchanged. With them, the new
        // message lists the accepted words in table order, such as "none, form".
        if (field.choices.empty())
            throw;
        std::string names;
        for (const FieldChoice &choice : field.choices)
            names += std::string(names.empty() ? "" : ", ") + choice.name;
        throw ToolError(Echoed(value) + " is not a number nor one of " + names);
    }
}

// An empty value means on, so naming a flag is enough to set it. Words match in any case; anything
// else, "true" included, is refused rather than taken as off.
bool FlagValue(std::string_view value) {
    if (value.empty() || SameText(value, "on") || SameText(value, "yes") || value == "1")
        return true;
    if (SameText(value, "off") || SameText(value, "no") || value == "0")
        return false;
    throw ToolError(Echoed(value) + " is not on or off");
}

// One byte is reserved for the terminator, so a field of 260 bytes takes at most 259. Both checks
// come before the first write, which leaves the block unchanged when the text is refused.
void PutText(uint8_t *block, uint32_t offset, uint32_t size, std::string_view value) {
    if (value.size() >= size)
        throw ToolError("the text is " + std::to_string(value.size()) +
                        " bytes long; the field holds " + std::to_string(size - 1) +
                        " and its terminator");
    if (value.find('\0') != std::string_view::npos)
        throw ToolError("the text holds a NUL byte");
    // Clearing the whole field supplies the terminator and also keeps the tail of a longer old
    // text from staying behind the new one.
    std::memset(block + offset, 0, size);
    std::memcpy(block + offset, value.data(), value.size());
}

// Edit distance, where inserting, deleting or replacing a character costs 1, kept in a single row
// that is overwritten for each character of a. Case counts here, unlike in SameText: "Copies" is 1
// away from "copies".
size_t Distance(std::string_view a, std::string_view b) {
    std::vector<size_t> row(b.size() + 1);
    // Row 0 is the cost of building the first j characters of b from nothing.
    for (size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        // diagonal holds the previous row's value at j - 1. It has to be saved before row[j] is
        // overwritten, and that is what above does for the next step.
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// 0x and the value in upper-case hexadecimal digits, zero-padded.
std::string Hex(uint32_t value, int digits) {
    // Eight digits with 0x and the terminator need 11 bytes, so the buffer is large enough for the
    // widths used below.
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, value);
    return std::string(text);
}

} // namespace

// The span refers to the static table, so it stays valid for the life of the program, as do the
// pointers FindSettingsField returns.
std::span<const SettingsField> SettingsFields() {
    return kFields;
}

// Null means the table has no such name. Raw names such as "word@658" are not found here;
// SetRawSettingsField takes those.
const SettingsField *FindSettingsField(std::string_view name) {
    for (const SettingsField &field : kFields) {
        if (SameText(field.name, name))
            return &field;
    }
    return nullptr;
}

// Returns an empty string when no name is close enough. On a tie the earlier row of the table
// stays, as only a smaller distance replaces it. Two swapped letters count as two edits, so
// "replya" still finds "replay".
std::string NearestFieldName(std::string_view name) {
    std::string best;
    size_t bestDistance = 3; // further than two edits is no suggestion
    for (const SettingsField &field : kFields) {
        size_t d = Distance(name, field.name);
        if (d < bestDistance) {
            bestDistance = d;
            best = field.name;
        }
    }
    return best;
}

// Reads decimal or 0x hexadecimal digits, and when sizes is set also a closing k or m, so "4k"
// gives 4096. max bounds the scaled result. Signs and blanks are refused, since from_chars takes
// neither for an unsigned type.
uint64_t ParseNumber(std::string_view text, uint64_t max, bool sizes) {
    std::string_view digits = text;
    uint64_t scale = 1;
    if (sizes && !digits.empty()) {
        char last = digits.back();
        if (last == 'k' || last == 'K')
            scale = 1024;
        else if (last == 'm' || last == 'M')
            scale = 1024 * 1024;
        if (scale != 1)
            digits.remove_suffix(1);
    }
    int base = 10;
    // from_chars does not take the 0x prefix itself, so it is removed here. A bare "0x" stays
    // decimal, stops at the x and is refused below.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        digits.remove_prefix(2);
    }
    uint64_t value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    // On overflow from_chars still moves end past the digits, so a number that is too long gets
    // through this test and is reported as too large by the next one. Something like "12a" stops
    // early and is refused here.
    if (digits.empty() || error == std::errc::invalid_argument ||
        end != digits.data() + digits.size())
        throw ToolError(Echoed(text) + " is not a number");
    // Dividing max instead of multiplying value keeps the test itself from overflowing. With max
    // 65535 and a k, the quotient is 63: 63k passes as 64512 and 64k is refused.
    if (error == std::errc::result_out_of_range || value > max / scale)
        throw ToolError(std::string(text.substr(0, 40)) + (text.size() > 40 ? "..." : "") +
                        " is larger than " + std::to_string(max));
    return value * scale;
}

// The block must hold the full settings record; the offsets come from the table and are not
// checked here.
void SetSettingsField(uint8_t *block, const SettingsField &field, std::string_view value) {
    switch (field.kind) {
    case FieldKind::Byte:
        block[field.offset] = static_cast<uint8_t>(ChoiceOrNumber(field, value, 0xFF));
        break;
    case FieldKind::Word:
    // WordBits is stored just like Word. The two kinds differ in the formatters, which show bits
    // in hexadecimal.
    case FieldKind::WordBits:
        PutWord(block, field.offset, static_cast<uint32_t>(ChoiceOrNumber(field, value, 0xFFFF)));
        break;
    // The minus is taken off first because ParseNumber refuses it, and the two limits give the
    // range of a 16-bit signed number, -32768 to 32767. A value of -1 is stored as FF FF. A lone
    // "-" leaves an empty number and is refused.
    case FieldKind::SignedWord: {
        bool negative = !value.empty() && value[0] == '-';
        uint64_t magnitude =
            ParseNumber(negative ? value.substr(1) : value, negative ? 32768 : 32767);
        PutWord(block, field.offset,
                static_cast<uint16_t>(negative ? -static_cast<int32_t>(magnitude)
                                               : static_cast<int32_t>(magnitude)));
        break;
    }
    case FieldKind::Dword:
    case FieldKind::DwordBits:
        PutDword(block, field.offset,
                 static_cast<uint32_t>(ChoiceOrNumber(field, value, 0xFFFFFFFFu)));
        break;
    case FieldKind::Flag:
        // A flag's size is its bit mask within one byte, and the other bits of that byte are kept.
        // A bit beyond the first eight therefore needs a later offset: 0x800 of the word at 1164
        // is mask 0x08 at 1165.
        if (FlagValue(value))
            block[field.offset] |= static_cast<uint8_t>(field.size);
        else
            block[field.offset] &= static_cast<uint8_t>(~field.size);
        break;
    case FieldKind::Text:
        PutText(block, field.offset, field.size, value);
        break;
    case FieldKind::Pair: {
        // The first x, X or comma separates the numbers, so "100x200" and "100,200" are the same.
        // The first number must therefore be decimal, as the x of a 0x prefix would be taken for
        // the separator; the second may be hexadecimal.
        size_t cut = value.find_first_of("xX,");
        if (cut == std::string_view::npos)
            throw ToolError(Echoed(value) + " is not two numbers as WxH");
        PutDword(block, field.offset,
                 static_cast<uint32_t>(ParseNumber(value.substr(0, cut), 0xFFFFFFFFu)));
        PutDword(block, field.offset + 4,
                 static_cast<uint32_t>(ParseNumber(value.substr(cut + 1), 0xFFFFFFFFu)));
        break;
    }
    case FieldKind::Layout: {
        auto code = static_cast<uint32_t>(ChoiceOrNumber(field, value, 0xFFFF));
        PutWord(block, field.offset, code);
        // The code and the flag that makes it apply are set together so that they agree: "booklet"
        // stores 2 and sets the flag, "1up" stores 0 and clears it. The layout-code field writes
        // the word alone.
        if (code == 0)
            block[DS::kLayoutFlags] &= static_cast<uint8_t>(~DS::kLayoutOn);
        else
            block[DS::kLayoutFlags] |= DS::kLayoutOn;
        break;
    }
    case FieldKind::Signature: {
        uint32_t sheets = 0;
        if (!SameText(value, "off") && !SameText(value, "none"))
            sheets = static_cast<uint32_t>(ParseNumber(value, 0xFFFF));
        PutWord(block, field.offset, sheets);
        // The size and its flag move together as for the layout: 5 stores 5 and sets the flag,
        // while "off", "none" and 0 store 0 and clear it. The signature-size field leaves the flag
        // as it was.
        if (sheets == 0)
            block[DS::kBookletBits] &= static_cast<uint8_t>(~DS::kBookletExplicitSignature);
        else
            block[DS::kBookletBits] |= DS::kBookletExplicitSignature;
        break;
    }
    }
}

// False means that this is not a raw name: it has no @, or an unknown kind before it. A raw name
// with a bad offset or value throws instead. The kinds are matched exactly, in lower case, unlike
// the field names.
bool SetRawSettingsField(uint8_t *block, std::string_view name, std::string_view value) {
    size_t at = name.find('@');
    if (at == std::string_view::npos)
        return false;
    std::string_view kind = name.substr(0, at);
    uint32_t width = 0;
    if (kind == "byte")
        width = 1;
    else if (kind == "word")
        width = 2;
    else if (kind == "dword")
        width = 4;
    else if (kind != "text")
        return false;
    // The limit is the last byte of the block, which also keeps offset + width from wrapping in
    // the test below.
    auto offset = static_cast<uint32_t>(ParseNumber(name.substr(at + 1), kDocSettingsSize - 1));
    if (width == 0) {
        // The room for a raw text runs to the end of the block and PutText clears all of it, so
        // whatever was set behind the offset earlier goes back to zero.
        PutText(block, offset, kDocSettingsSize - offset, value);
        return true;
    }
    // In a block of 1312 bytes a word fits at 1310 but not at 1311, where it would end at 1313.
    if (offset + width > kDocSettingsSize)
        throw ToolError("a " + std::string(kind) + " at " + std::to_string(offset) +
                        " reaches past the 1312-byte block");
    // For a word the limit is (1 << 16) - 1, or 65535. The limit for four bytes is written out
    // because shifting a 32-bit value by 32 is undefined.
    uint64_t number = ParseNumber(value, width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1);
    for (uint32_t i = 0; i < width; ++i)
        block[offset + i] = static_cast<uint8_t>(number >> (8 * i));
    return true;
}

// Gives the form meant for reading, which may carry notes in brackets that SetSettingsField would
// refuse, such as "2 (booklet)". DescriptionValue gives the bare value.
std::string FormatSettingsField(const uint8_t *block, const SettingsField &field) {
    DocSettings settings(block);
    // The number stays in front of the word, so a code without one is still shown.
    auto withChoice = [&](uint32_t value) {
        std::string text = std::to_string(value);
        for (const FieldChoice &choice : field.choices) {
            if (choice.value == value)
                return text + " (" + choice.name + ")";
        }
        return text;
    };
    switch (field.kind) {
    case FieldKind::Byte:
        return Hex(settings.byte(field.offset), 2);
    case FieldKind::Word:
        return withChoice(settings.word(field.offset));
    case FieldKind::WordBits:
        return Hex(settings.word(field.offset), 4);
    case FieldKind::SignedWord: {
        // The word is read unsigned and the cast brings the sign back: 0xFFFF becomes -1.
        const int16_t value = static_cast<int16_t>(settings.word(field.offset));
        // a copy count below 1 is no count: the system makes one copy of it
        if (field.offset == DocSettings::kCopyCount && value < 1)
            return std::to_string(value) + " (below 1: one copy)";
        return std::to_string(value);
    }
    case FieldKind::Dword:
        return std::to_string(settings.dword(field.offset));
    case FieldKind::DwordBits:
        return Hex(settings.dword(field.offset), 8);
    case FieldKind::Flag:
        return (settings.byte(field.offset) & field.size) ? "on" : "off";
    case FieldKind::Text: {
        std::string shown = EscapedText(settings.text(field.offset, field.size), false);
        // Text without a terminator is still shown here, with a note, where DescriptionValue gives
        // no value.
        if (!settings.terminated(field.offset, field.size))
            shown += " (no terminator inside the field)";
        return shown;
    }
    case FieldKind::Pair:
        return std::to_string(settings.dword(field.offset)) + "x" +
               std::to_string(settings.dword(field.offset + 4));
    // Just the word is read, not the flag that goes with it, so a layout code is shown even while
    // layout-on is off.
    case FieldKind::Layout:
    case FieldKind::Signature:
        return withChoice(settings.word(field.offset));
    }
    return {};
}

// Gives a value without remarks. The spellings used for numbers, choices, flags and pairs are ones
// that SetSettingsField reads.
std::optional<std::string> DescriptionValue(const uint8_t *block, const SettingsField &field) {
    DocSettings settings(block);
    switch (field.kind) {
    case FieldKind::Byte:
        return Hex(settings.byte(field.offset), 2);
    case FieldKind::WordBits:
        return Hex(settings.word(field.offset), 4);
    case FieldKind::DwordBits:
        return Hex(settings.dword(field.offset), 8);
    case FieldKind::Word:
    case FieldKind::Layout:
    case FieldKind::Signature: {
        const uint32_t value = settings.word(field.offset);
        // The word replaces the number here, "booklet" for 2; a code without a word falls back to
        // its decimal number.
        for (const FieldChoice &choice : field.choices) {
            if (choice.value == value)
                return std::string(choice.name);
        }
        return std::to_string(value);
    }
    case FieldKind::SignedWord:
        return std::to_string(static_cast<int16_t>(settings.word(field.offset)));
    case FieldKind::Dword:
        return std::to_string(settings.dword(field.offset));
    case FieldKind::Flag:
        return std::string((settings.byte(field.offset) & field.size) ? "on" : "off");
    // Decimal matters here, since SetSettingsField cuts a pair at its first x.
    case FieldKind::Pair:
        return std::to_string(settings.dword(field.offset)) + "x" +
               std::to_string(settings.dword(field.offset + 4));
    case FieldKind::Text: {
        // Without a terminator the text may have been cut off at the field's end, so no value is
        // given rather than a partial one.
        if (!settings.terminated(field.offset, field.size))
            return std::nullopt;
        return EscapedText(settings.text(field.offset, field.size), true);
    }
    }
    return std::nullopt;
}

} // namespace kvtool
