// kvspool reg: the POSIX registry store, through the platform layer's
// registry operations: list, get, set, delete, create-key.
#include "commands.h"
#include "help_text.h"
#include "hex_bytes.h"
#include "inspect.h"
#include "registry_access.h"
#include "scratch.h"
#include "settings_fields.h"
#include "tool_error.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>
#include <vector>

namespace kvtool {

namespace {

// Feeds the --root help text alone. The directory in use comes from RegistryStore, which holds the
// same literal, so the two must change together.
constexpr const char *kDefaultStore = "/var/lib/kvspool/registry";

// One set of options serves all the subcommands; what a subcommand does not bind stays empty.
// Empty has a meaning for the actions: no root leaves the environment as it is, no key gives list
// its default, no name makes delete take the key itself, and no type lets set keep the existing
// one.
struct RegOptions {
    std::string root;
    std::string key;
    std::string name;
    std::string value;
    std::string type;
    bool recursive = false;
};

struct TypeName {
    uint32_t type;
    const char *name;
    // Must be lower case and without the "reg_" prefix, since TypeByName lowers its input before
    // it compares.
    const char *shortName;
};

constexpr TypeName kTypes[] = {
    {plat::kRegSz, "REG_SZ", "sz"},
    {plat::kRegExpandSz, "REG_EXPAND_SZ", "expand_sz"},
    {plat::kRegBinary, "REG_BINARY", "binary"},
    {plat::kRegDword, "REG_DWORD", "dword"},
    {plat::kRegMultiSz, "REG_MULTI_SZ", "multi_sz"},
    {plat::kRegNone, "REG_NONE", "none"},
};

// A type outside the table still gets a text, so a listing does not fail on it: 99 gives "type
// 99".
std::string TypeText(uint32_t type) {
    for (const TypeName &t : kTypes) {
        if (t.type == type)
            return t.name;
    }
    return "type " + std::to_string(type);
}

// Takes both spellings in any case: "DWORD" matches the short name directly, "Reg_Dword" is
// lowered to "reg_dword" and matches with the prefix put back. Throws ToolError when no row fits.
uint32_t TypeByName(const std::string &text) {
    std::string lower;
    for (char c : text)
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const TypeName &t : kTypes) {
        if (lower == t.shortName || lower == "reg_" + std::string(t.shortName))
            return t.type;
    }
    throw ToolError("'" + text + "' is not a value type: sz, dword, binary, expand_sz, multi_sz");
}

// A 16-byte binary value that reads as a SYSTEMTIME, as "LastEraseTime" holds one.
std::string AsSystemTime(const std::string &bytes) {
    if (bytes.size() != 16)
        return {};
    // Eight little-endian words in SYSTEMTIME order: year, month, day of week, day, hour, minute,
    // second, milliseconds. The bytes E8 07 at the front give 0x07E8, the year 2024.
    uint16_t f[8];
    for (int i = 0; i < 8; ++i)
        f[i] = static_cast<uint16_t>(static_cast<uint8_t>(bytes[2 * i]) |
                                     static_cast<uint8_t>(bytes[2 * i + 1]) << 8);
    // The ranges keep ordinary 16-byte data from being shown as a date; sixteen zero bytes fail at
    // once on the year. The day of the week, f[2], is checked but not printed.
    if (f[0] < 1601 || f[1] < 1 || f[1] > 12 || f[2] > 6 || f[3] < 1 || f[3] > 31 || f[4] > 23 ||
        f[5] > 59 || f[6] > 59 || f[7] > 999)
        return {};
    char text[64];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u.%03u UTC", f[0], f[1], f[3],
                  f[4], f[5], f[6], f[7]);
    return text;
}

// The strings of a multi-string value, up to the empty one that ends the
// list, and what stands behind the last terminator without one of its own.
struct MultiStringList {
    std::vector<std::string> items;
    std::string unterminated;
};

// Splits at each NUL. "a\0b\0\0" gives the items a and b, and the third NUL, meeting an empty
// item, ends the list; "a\0b" gives the item a and leaves b as unterminated.
MultiStringList MultiStrings(const std::string &bytes) {
    MultiStringList list;
    std::string item;
    for (char c : bytes) {
        if (c != '\0') {
            item += c;
            continue;
        }
        // Two NULs in a row, or one at the very start, end the list. What follows is not looked
        // at, and unterminated stays empty.
        if (item.empty())
            return list;
        list.items.push_back(item);
        item.clear();
    }
    list.unterminated = item;
    return list;
}

// The value's data as a person reads it.
std::string ValueText(uint32_t type, const std::string &bytes) {
    switch (type) {
    case plat::kRegDword: {
        if (bytes.size() != 4)
            return HexBytes(bytes, bytes.size()) + " (not 4 bytes)";
        char text[32];
        std::snprintf(text, sizeof text, "%u (0x%08X)", LittleEndian(bytes, 0, 4),
                      LittleEndian(bytes, 0, 4));
        return text;
    }
    case plat::kRegSz:
    case plat::kRegExpandSz: {
        std::string text = bytes;
        bool terminated = !text.empty() && text.back() == '\0';
        if (terminated)
            text.pop_back();
        return EscapedText(text, false) + (terminated ? "" : " (no terminator)");
    }
    case plat::kRegMultiSz: {
        std::string shown;
        for (const std::string &item : MultiStrings(bytes).items)
            shown += (shown.empty() ? "" : " ") + EscapedText(item, false);
        return shown.empty() ? "(empty list)" : shown;
    }
    default: {
        std::string text = std::to_string(bytes.size()) + " bytes";
        if (!bytes.empty())
            text += ": " + HexBytes(bytes, bytes.size());
        std::string date = AsSystemTime(bytes);
        return date.empty() ? text : text + " (" + date + ")";
    }
    }
}

// What `get` prints: the bare data, for scripts.
std::string PlainValue(uint32_t type, const std::string &bytes) {
    switch (type) {
    case plat::kRegDword:
        return std::to_string(LittleEndian(bytes, 0, 4));
    case plat::kRegSz:
    case plat::kRegExpandSz:
        return std::string(bytes.c_str());
    case plat::kRegMultiSz: {
        // one string a line, as list shows them, and a last one without its
        // terminator too
        const MultiStringList list = MultiStrings(bytes);
        std::string lines;
        for (const std::string &item : list.items)
            lines += (lines.empty() ? "" : "\n") + item;
        if (!list.unterminated.empty())
            lines += (lines.empty() ? "" : "\n") + list.unterminated;
        return lines;
    }
    default:
        return HexBytes(bytes, bytes.size());
    }
}

// Turns a failed open into a ToolError that names the key, so callers can use the key without a
// check of their own.
void Open(RegistryKey &key, const KeyPath &path, uint32_t access = plat::kKeyRead) {
    if (int32_t code = key.open(path, access); code != plat::kErrorSuccess)
        throw ToolError(path.text() + ": the key cannot be opened: " + RegistryErrorText(code));
}

// Returns false when the store says at the first call that there is no such value, which callers
// word in their own way; other failures throw. On true, type and bytes hold what was read.
bool Query(const RegistryKey &key, const std::string &name, uint32_t &type, std::string &bytes) {
    uint32_t size = 0;
    // Without a buffer this call asks for the size alone, to know how much to allocate.
    int32_t code = plat::regQueryValueEx(key.handle(), name.c_str(), &type, nullptr, &size);
    if (code == plat::kErrorFileNotFound)
        return false;
    // The value can grow between asking for its size and reading it. The read then ends in
    // kErrorMoreData and is repeated with the size it reported, six reads at the most, so a value
    // that keeps changing cannot hold the loop for ever.
    for (int attempt = 0; code == plat::kErrorSuccess || code == plat::kErrorMoreData; ++attempt) {
        bytes.assign(size, '\0');
        code = plat::regQueryValueEx(key.handle(), name.c_str(), &type,
                                     reinterpret_cast<uint8_t *>(bytes.data()), &size);
        if (code == plat::kErrorSuccess) {
            // The value may also have shrunk since the size was asked for, so the buffer is cut to
            // what was read.
            bytes.resize(size);
            return true;
        }
        if (attempt > 4)
            break;
    }
    throw ToolError(name + ": the value cannot be read: " + RegistryErrorText(code));
}

// Prints a key before the keys below it, depth first. The names are collected in full before
// anything is printed, so a key that cannot be listed throws without leaving its own heading
// behind.
void ListKey(const KeyPath &path, bool recursive, bool &any) {
    RegistryKey key;
    Open(key, path);
    std::vector<std::string> subKeys;
    std::vector<RegistryValueName> values;
    if (int32_t code = ListRegistryKey(key, subKeys, values); code != plat::kErrorSuccess)
        throw ToolError(path.text() + ": the key cannot be listed: " + RegistryErrorText(code));
    // A recursive listing skips a key that holds subkeys alone, because its path shows again in
    // theirs. A key with neither values nor subkeys is still printed, or it would not appear at
    // all.
    if (!values.empty() || !recursive || subKeys.empty()) {
        std::printf("%s\n", path.text().c_str());
        any = true;
        size_t width = 0;
        for (const auto &value : values)
            width = std::max(width, value.name.size());
        for (const auto &value : values) {
            uint32_t type = value.type;
            std::string bytes;
            // The data is read after the names were enumerated, so a value may have been deleted
            // in between; that is shown on its line and the listing goes on.
            std::string shown = Query(key, value.name, type, bytes)
                                    ? TypeText(type) + "  " + ValueText(type, bytes)
                                    : "(gone while listing)";
            std::printf("  %-*s  %s\n", static_cast<int>(width),
                        value.name.empty() ? "(default)" : value.name.c_str(), shown.c_str());
        }
        // The trailing backslash tells a subkey from a value. With -r the subkeys get headings of
        // their own instead.
        if (!recursive) {
            for (const std::string &sub : subKeys)
                std::printf("  %s\\\n", sub.c_str());
        }
    }
    if (recursive) {
        for (const std::string &sub : subKeys) {
            KeyPath child = path;
            // Directly under a hive there is nothing to join, and a leading backslash would break
            // the form KeyPath keeps: "SOFTWARE" first, then "SOFTWARE\KORVA".
            child.subKey = child.subKey.empty() ? sub : child.subKey + "\\" + sub;
            // The parent's key stays open during the call, so one key is held open for each level
            // of depth.
            ListKey(child, true, any);
        }
    }
}

// Builds the stored bytes from what was typed, in the form ValueText and PlainValue read back.
// Throws ToolError for text that does not fit the type.
std::string DataOf(uint32_t type, const std::string &text) {
    switch (type) {
    case plat::kRegDword: {
        auto value = static_cast<uint32_t>(ParseNumber(text, 0xFFFFFFFFu));
        std::string bytes(4, '\0');
        // Lowest byte first, whatever the host's order: 258 is 0x102 and becomes 02 01 00 00.
        for (int i = 0; i < 4; ++i)
            bytes[static_cast<size_t>(i)] = static_cast<char>(value >> (8 * i));
        return bytes;
    }
    case plat::kRegSz:
    case plat::kRegExpandSz:
        // The terminator is part of the data and counts in its size; without it a listing would
        // say "(no terminator)".
        return text + '\0';
    case plat::kRegMultiSz: {
        // items separated by ';'
        std::string bytes;
        size_t start = 0;
        // "a;;b" gives a and b. The bound includes text.size() so that a start just behind a final
        // ';' is still valid; the rest is then empty and the loop ends.
        while (start <= text.size()) {
            size_t cut = text.find(';', start);
            std::string item = text.substr(start, cut - start);
            // An empty item would be stored as a lone NUL, which MultiStrings takes for the end of
            // the list, hiding the items after it.
            if (!item.empty())
                bytes += item + '\0';
            if (cut == std::string::npos)
                break;
            start = cut + 1;
        }
        // The NUL that ends the list. Empty text gives this one byte alone, which reads back as an
        // empty list.
        return bytes + '\0';
    }
    default: {
        // Blanks, colons and hyphens may stand between the digits, so the bytes as Hex prints them
        // are accepted too.
        ParsedHex hex =
            ParseHexBytes(text, [](char c) { return c == ' ' || c == ':' || c == '-'; });
        if (hex.fault == ParsedHex::Fault::NotADigit)
            throw ToolError("'" + text + "' is not hexadecimal bytes (as 01 02 0A)");
        if (hex.fault == ParsedHex::Fault::OddDigits)
            throw ToolError("'" + text + "' has an odd number of hexadecimal digits");
        return hex.bytes;
    }
    }
}

void List(const RegOptions &o) {
    KeyPath path = ParseKeyPath(o.key.empty() ? "HKLM\\SOFTWARE\\KORVA" : o.key);
    // which store, for the person; the data alone on standard output
    std::fprintf(stderr, "store %s\n", RegistryStore().c_str());
    bool any = false;
    ListKey(path, o.recursive, any);
}

void Get(const RegOptions &o) {
    KeyPath path = ParseKeyPath(o.key);
    RegistryKey key;
    Open(key, path);
    uint32_t type = 0;
    std::string bytes;
    // A missing value is an error and not an empty line, so a script can tell it from an empty
    // string.
    if (!Query(key, o.name, type, bytes))
        throw ToolError(path.text() + ": has no value \"" + o.name + "\"");
    std::printf("%s\n", PlainValue(type, bytes).c_str());
}

void Set(const RegOptions &o) {
    KeyPath path = ParseKeyPath(o.key);
    // Used for a new value when no type was given.
    uint32_t type = plat::kRegSz;
    if (!o.type.empty()) {
        type = TypeByName(o.type);
    } else {
        // an existing value keeps its type
        RegistryKey key;
        std::string bytes;
        uint32_t existing = 0;
        // A key that cannot be opened or has no such value leaves the type at sz. The key is
        // closed at the end of this block, before SetRegistryValue opens it again for writing.
        if (key.open(path) == plat::kErrorSuccess && Query(key, o.name, existing, bytes))
            type = existing;
    }
    std::string data;
    try {
        data = DataOf(type, o.value);
    } catch (const ToolError &e) {
        // DataOf knows just the text, so the value's name is put in front of its message here.
        throw ToolError(o.name + ": " + e.what());
    }
    SetRegistryValue(path, o.name.c_str(), type, data.data(), static_cast<uint32_t>(data.size()));
    // Echoes the data as it was built, not as it was typed, so a dword typed in either form shows
    // its number and its hexadecimal.
    std::printf("%s\\%s = %s  %s\n", path.text().c_str(), o.name.c_str(), TypeText(type).c_str(),
                ValueText(type, data).c_str());
}

// Without a name the key itself goes, with one just that value.
void Delete(const RegOptions &o) {
    KeyPath path = ParseKeyPath(o.key);
    if (o.name.empty()) {
        if (path.subKey.empty())
            throw ToolError(path.text() + ": a hive cannot be deleted");
        int32_t code = plat::regDeleteKey(path.root, path.subKey.c_str());
        if (code == plat::kErrorAccessDenied) {
            // the store answers so for a key with subkeys, as for a store it cannot write
            RegistryKey key;
            std::vector<std::string> subKeys;
            std::vector<RegistryValueName> values;
            // Looks for a subkey to name in the message. When the key cannot be listed or has
            // none, the refusal has another cause and the general message below is used.
            if (key.open(path) == plat::kErrorSuccess &&
                ListRegistryKey(key, subKeys, values) == plat::kErrorSuccess && !subKeys.empty())
                throw ToolError(path.text() +
                                ": the key cannot be deleted: a key with subkeys "
                                "cannot be deleted (" +
                                subKeys.front() + (subKeys.size() > 1 ? ", ..." : "") + ")");
        }
        if (code != plat::kErrorSuccess)
            throw ToolError(path.text() +
                            ": the key cannot be deleted: " + RegistryErrorText(code));
        std::printf("deleted %s\n", path.text().c_str());
        return;
    }
    RegistryKey key;
    Open(key, path, plat::kKeyReadWriteCreate); // deleting a value needs KEY_SET_VALUE
    int32_t code = plat::regDeleteValue(key.handle(), o.name.c_str());
    if (code != plat::kErrorSuccess)
        throw ToolError(path.text() + "\\" + o.name +
                        ": the value cannot be deleted: " + RegistryErrorText(code));
    std::printf("deleted %s\\%s\n", path.text().c_str(), o.name.c_str());
}

// A path that names a hive alone succeeds without creating anything, as RegistryKey::create has
// nothing to do for it.
void CreateKey(const RegOptions &o) {
    KeyPath path = ParseKeyPath(o.key);
    RegistryKey key;
    if (int32_t code = key.create(path); code != plat::kErrorSuccess)
        throw ToolError(path.text() + ": the key cannot be created: " + RegistryErrorText(code));
    std::printf("%s\n", path.text().c_str());
}

} // namespace

void AddRegCommand(CLI::App &app, int &status) {
    auto o = std::make_shared<RegOptions>();
    CLI::App *reg = app.add_subcommand(
        "reg", "Read and change the registry store of the POSIX build (the diagnostic switches "
               "\"KVCLUE\"/\"KVCLUEFILE\", \"TempFilePath\", \"LastEraseTime\")");
    reg->require_subcommand(1);
    reg->add_option("--root", o->root,
                    "The store's directory (default: $KVSPOOL_REGISTRY, else " +
                        std::string(kDefaultStore) + ")");
    reg->footer(HelpFooter(
        {"kvspool reg list -r",
         "kvspool reg set 'HKLM\\SOFTWARE\\KORVA\\PRINTER\\KVCLUE' KVCLUE 2 -t dword"},
        "Keys are written HKLM\\SOFTWARE\\KORVA\\PRINTER\\KVCLUE or with '/' between the "
        "parts; a key without a hive lies under HKEY_LOCAL_MACHINE. replay uses this store only "
        "when $KVSPOOL_REGISTRY names it."));
    auto run = [o, &status](void (*action)(const RegOptions &)) {
        return [o, &status, action] {
            std::unique_ptr<EnvironmentScope> root;
            if (!o->root.empty())
                root = std::make_unique<EnvironmentScope>("KVSPOOL_REGISTRY", o->root);
            action(*o);
            status = 0;
        };
    };

    CLI::App *list = reg->add_subcommand("list", "List a key's values and subkeys");
    list->add_option("KEY", o->key, "The key (default: HKLM\\SOFTWARE\\KORVA)");
    list->add_flag("-r,--recursive", o->recursive, "List every key below it too");
    list->footer(HelpFooter({"kvspool reg list", "kvspool reg list 'HKLM\\SOFTWARE\\KORVA' -r"},
                            "Each key is listed with its values, their types and data; the "
                            "store read is named on stderr."));
    list->callback(run(&List));

    CLI::App *get = reg->add_subcommand("get", "Print one value's data");
    get->add_option("KEY", o->key, "The key")->required();
    get->add_option("NAME", o->name, "The value's name")->required();
    get->footer(HelpFooter(
        {"kvspool reg get 'HKLM\\SOFTWARE\\KORVA\\PRINTER\\KVCLUE' KVCLUE",
         "kvspool reg get 'HKLM\\SOFTWARE\\KORVA\\PRINTER\\KV Driver' LastEraseTime"},
        "Prints the bare data: a number, a text, hexadecimal bytes, or a multi-string one string a "
        "line."));
    get->callback(run(&Get));

    CLI::App *set = reg->add_subcommand("set", "Set a value, creating its key when missing");
    set->add_option("KEY", o->key, "The key")->required();
    set->add_option("NAME", o->name, "The value's name")->required();
    set->add_option("VALUE", o->value,
                    "The data: a number for dword, text for sz, hexadecimal bytes for binary, "
                    "items separated by ';' for multi_sz")
        ->required();
    set->add_option("-t,--type", o->type,
                    "sz, dword, binary, expand_sz or multi_sz (default: the type the value has, "
                    "else sz)");
    set->footer(HelpFooter(
        {"kvspool reg set 'HKLM\\SOFTWARE\\KORVA\\PRINTER\\KVCLUE' KVCLUE 2 -t dword",
         "kvspool reg set 'HKLM\\SOFTWARE\\KORVA\\PRINTER\\KVCLUE' KVCLUEFILE /tmp/job.cap"},
        "An existing value keeps its type unless -t gives another; a new one is sz unless -t "
        "says."));
    set->callback(run(&Set));

    CLI::App *del = reg->add_subcommand(
        "delete", "Delete a value, or a key without subkeys (its values go with it)");
    del->add_option("KEY", o->key, "The key")->required();
    del->add_option("NAME", o->name, "The value to delete (none: the key itself)");
    del->footer(HelpFooter(
        {"kvspool reg delete 'HKLM\\SOFTWARE\\KORVA\\PRINTER\\KVCLUE' KVCLUEFILE",
         "kvspool reg delete 'HKLM\\SOFTWARE\\KORVA\\PRINTER\\KVCLUE'"},
        "Without NAME the key itself is deleted, with the values it holds; a key with subkeys is "
        "refused (delete them first)."));
    del->callback(run(&Delete));

    CLI::App *create = reg->add_subcommand("create-key", "Create a key and the keys above it");
    create->add_option("KEY", o->key, "The key")->required();
    create->footer(
        HelpFooter({"kvspool reg create-key 'HKLM\\SOFTWARE\\KORVA\\PRINTER\\KV Driver'"},
                   "The keys above it are made too; an existing key is left as it is."));
    create->callback(run(&CreateKey));
}

} // namespace kvtool
