// The fields of the settings block by name: what a job description sets and
// what `inspect` shows. Offsets come from the library's DocSettings view, so
// the two never disagree about where a field lies.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kvtool {

enum class FieldKind {
    Byte, // shown in hexadecimal: the one byte field is a set of bits
    Word,
    WordBits, // a word of bits, shown in hexadecimal
    SignedWord,
    Dword,
    DwordBits, // a dword of bits, shown in hexadecimal
    Flag,      // one bit (mask) of the byte at offset
    Text,      // NUL-terminated text in a field of size bytes
    Pair,      // two dwords, written WxH
    Layout,    // the layout switch (bit 0x08 at 658) and the layout code (682) together
    Signature, // the explicit-signature bit (0x01 at 1240) and its size in sheets (1230)
};

struct FieldChoice {
    const char *name;
    uint32_t value;
};

struct SettingsField {
    const char *name;
    FieldKind kind;
    uint32_t offset;
    uint32_t size; // Flag: the bit mask; Text: the field's size; otherwise unused
    const char *meaning;
    std::span<const FieldChoice> choices = {}; // names a value may be given by
    bool shown = true;                         // listed by inspect (the composite switches are not)
};

// Every named field, in the order of their offsets.
std::span<const SettingsField> SettingsFields();
const SettingsField *FindSettingsField(std::string_view name);
// The field name closest to a misspelt one, or empty.
std::string NearestFieldName(std::string_view name);

// Sets a field of the 1312-byte block from its text form. Throws ToolError
// (without location; the caller adds it) when the value does not fit.
void SetSettingsField(uint8_t *block, const SettingsField &field, std::string_view value);

// Raw access by offset: "byte@701", "word@682", "dword@1164", "text@1092".
// Returns false when name is not of that form; throws when it is but the
// offset or the value is out of range.
bool SetRawSettingsField(uint8_t *block, std::string_view name, std::string_view value);

// The field's value in the block as text, e.g. "2" or "on" or "\"C:\\x.ini\"".
std::string FormatSettingsField(const uint8_t *block, const SettingsField &field);

// The field's value as a job description writes it, so that setting it
// from that text gives the block's bytes back: a number or the name of a
// choice, on or off, WxH, a quoted text with escapes. nullopt when the
// field's value has no such text (a text without its terminator).
std::optional<std::string> DescriptionValue(const uint8_t *block, const SettingsField &field);

// Numbers as a person writes them: decimal, 0x hexadecimal, with an optional
// k or M (1024-based) suffix when sizes is set. Throws ToolError.
uint64_t ParseNumber(std::string_view text, uint64_t max, bool sizes = false);

} // namespace kvtool
