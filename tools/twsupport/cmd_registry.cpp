/*
 * Turns the words of the registry subcommand into reads, writes, deletions and exports of values
 * in the registry store. The command's action appends the words after the marker and hands the
 * filled Options to RunRegistry, which checks that --type and --key fit the action before it calls
 * Get, Set, Delete or Export. Those check their own word count, have ParseKey split the key, and
 * return through UsageError for bad input or Failure for trouble with the store. Values travel as
 * raw bytes: Set encodes them by type and PrintValue decodes them. Under --json PrintValue fills
 * g_json_lines, so Get must call it before it builds its object.
 */
#include <twsupport/twsupport.h>

#include <cctype>
#include <charconv>
#include <cstdio>
#include <map>
#include <optional>

#include "command.h"
#include "console_output.h"

namespace twsupport::cli {
namespace {

// The words and the two options; the actions below check their number themselves.
struct Options {
    // The action is words[0] and the key words[1]; what follows depends on the action.
    std::vector<std::string> words;
    // Unset is kept apart from a given "string", so that RunRegistry can refuse --type for other
    // actions while Set falls back to its default.
    std::optional<std::string> type;
    // Makes delete take the whole key, which lowers its expected word count from three to two.
    bool key = false;
};

// Declared ahead because the command's lambda calls it, while its definition needs the helpers
// further down.
int RunRegistry(const Options& o);

const Command kRegistry(
    "registry", "read, change and export the registry store",
    [](CLI::App& app) {
        // Shared with the action returned below: the parser writes into these fields after this
        // setup lambda has ended, and the captured pointer keeps them alive until then.
        auto o = std::make_shared<Options>();
        Describe(
            app,
            std::string(
                "Usage: twsupport registry get KEY NAME\n"
                "       twsupport registry set KEY NAME VALUE... [--type TYPE]\n"
                "       twsupport registry delete KEY NAME\n"
                "       twsupport registry delete KEY --key\n"
                "       twsupport registry export KEY FILE\n\n"
                "Reads and changes the registry store in which the library keeps the user's\n"
                "contact details and other values (the setting 'registry', or TWSUPPORT_REGISTRY,\n"
                "names its file; on Windows it is the registry itself, in its 32-bit view).\n\n"
                "KEY is a root and a key path below it, e.g. HKLM\\SOFTWARE\\Tarnwell\\Support or\n"
                "HKEY_LOCAL_MACHINE/SOFTWARE/Tarnwell/Support: '\\' and '/' both separate names.\n"
                "The roots are HKEY_CLASSES_ROOT (HKCR), HKEY_CURRENT_USER (HKCU),\n"
                "HKEY_LOCAL_MACHINE (HKLM), HKEY_USERS (HKU) and HKEY_PERFORMANCE_DATA (HKPD).\n"
                "Names compare without regard to case. A NAME of \"\" is the key's default "
                "value.\n\n"
                "  get     prints the value: a string as it is, dword and qword in decimal, a\n"
                "          multi-string one string a line, other data as hex bytes (01,02,ff).\n"
                "  set     stores the value, creating every missing key along the path, and\n"
                "          replaces a value of the same name whatever its type. --type is one of\n"
                "            string  one VALUE (the default)\n"
                "            expand  one VALUE, an expandable string\n"
                "            dword   a 32-bit number, decimal or 0x hex (negative: two's "
                "complement)\n"
                "            qword   a 64-bit number, likewise\n"
                "            binary  hex bytes, with or without ',', ':' or ' ' between them\n"
                "            multi   a multi-string: each VALUE is one of its strings\n"
                "  delete  removes the value NAME, or with --key the key with all its values\n"
                "          and subkeys.\n"
                "  export  writes the key with its values and subkeys to FILE in the registry\n"
                "          editor's format (Windows Registry Editor Version 5.00, UTF-16).\n\n"
                "Every word after '--' is a NAME or VALUE, even one that begins with '--'.\n\n"
                "Exit status: 0 done; 1 the key or value is not there, or the store could not be\n"
                "read or written; 64 bad usage.\n"
                "--json prints {\"key\", \"name\", \"value\"} (get: the value as printed, a list\n"
                "for a multi-string), {\"done\": true} (set, delete, export).\n"));
        app.add_option("ACTION KEY", o->words, "get, set, delete or export, then its words")
            ->type_name("");
        app.add_option("--type", o->type, "with set: the value's type")->type_name("TYPE");
        app.add_flag("--key", o->key, "with delete: the whole key");
        AddOutputFlags(app, true);
        return [o] {
            // Appended at the end, so the words before the marker keep their positions: "set KEY
            // NAME -- --x" yields set, KEY, NAME, --x.
            for (const auto& word : WordsAfterMarker()) o->words.push_back(word);
            return RunRegistry(*o);
        };
    },
    true);

constexpr int kExitFailed = 1;

// For a well-formed command that could not be carried out; bad usage goes through UsageError,
// which has a status of its own.
int Failure(const std::string& message) {
    Error("registry", message);
    return kExitFailed;
}

// What ParseKey yields. The path has no leading, trailing or doubled separator, and is empty when
// the key is a bare root.
struct KeyArg {
    std::int32_t root = 0;
    std::string path;   // names separated by "\"
    std::string shown;  // root name and path, for messages
};

// Unifies the separators, drops trailing ones and splits at the first that is left:
// "HKLM/SOFTWARE/Tarnwell/" gives the root HKLM and the path "SOFTWARE\Tarnwell". The error text
// is written only when nullopt is returned.
std::optional<KeyArg> ParseKey(const std::string& text, std::string& error) {
    std::string key = text;
    for (char& c : key) {
        if (c == '/') c = '\\';
    }
    while (!key.empty() && key.back() == '\\') key.pop_back();
    // For a bare root this is npos, and substr(0, npos) then takes the whole text as the root
    // name.
    const auto sep = key.find('\\');
    const std::string root_name = key.substr(0, sep);
    const auto root = ParseRootKeyName(root_name);
    if (!root) {
        error = "unknown root '" + root_name + "' in '" + text + "' (HKLM, HKCU, HKCR, HKU, HKPD)";
        return std::nullopt;
    }
    KeyArg out;
    out.root = *root;
    // The npos case needs its own branch: npos + 1 wraps to 0, and the root name would come back
    // as the path.
    out.path = sep == std::string::npos ? "" : key.substr(sep + 1);
    // A leading separator here means that two followed the root. Trailing ones are already gone,
    // so "HKLM\A\" is accepted while "HKLM\A\\B" is refused.
    if (!out.path.empty() &&
        (out.path.front() == '\\' || out.path.find("\\\\") != std::string::npos)) {
        error = "empty key name in '" + text + "'";
        return std::nullopt;
    }
    // Built from the root that was recognised, so messages name it as RootKeyName does and not as
    // the user typed it.
    out.shown = RootKeyName(*root) + (out.path.empty() ? "" : "\\" + out.path);
    return out;
}

// Returns the number as an unsigned pattern of the given width, or nullopt when it is malformed or
// out of range. With 32 bits the range is -2147483648 to 4294967295, so signed and unsigned
// spellings are both taken.
std::optional<std::uint64_t> ParseNumber(const std::string& text, unsigned bits) {
    std::string digits = text;
    bool negative = false;
    if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) {
        negative = digits[0] == '-';
        digits.erase(0, 1);
    }
    int base = 10;
    // A sign has been removed by now, so "-0x10" works. A bare "0x" is too short for this branch,
    // stays decimal and is refused below because parsing stops at the 'x'.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        digits.erase(0, 2);
    }
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    // from_chars stops at the first character that is no digit without calling it an error, so the
    // end pointer is compared to refuse "12ab". A number beyond 64 bits shows up in ec.
    if (ec != std::errc() || p != digits.data() + digits.size()) return std::nullopt;
    // Shifting a 64-bit value by 64 is undefined, hence the separate case for the full width.
    const std::uint64_t max = bits == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1;
    if (!negative) {
        if (value > max) return std::nullopt;
        return value;
    }
    // Two's complement reaches one further below zero than above it: for 32 bits the magnitude may
    // be 2147483648.
    const std::uint64_t min_magnitude = std::uint64_t{1} << (bits - 1);
    if (value > min_magnitude) return std::nullopt;
    // Negates in unsigned arithmetic and cuts to the width: -1 becomes 64 one bits, and the 32-bit
    // mask leaves 4294967295.
    return (~value + 1) & max;
}

// Separators are dropped before the digits are paired, so they do not mark byte bounds: "01,02,ff"
// and "0102ff" give the same three bytes. Empty text gives an empty list, not nullopt.
std::optional<std::vector<std::uint8_t>> ParseHex(const std::string& text) {
    std::string digits;
    for (char c : text) {
        if (c == ',' || c == ':' || c == ' ') continue;
        // The cast is needed because isxdigit is undefined for a negative char.
        if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
        digits.push_back(c);
    }
    // An odd count would leave half a byte, and the loop below reads two digits at a time.
    if (digits.size() % 2 != 0) return std::nullopt;
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        unsigned byte = 0;
        std::from_chars(digits.data() + i, digits.data() + i + 2, byte, 16);
        out.push_back(static_cast<std::uint8_t>(byte));
    }
    return out;
}

// Lowest byte first: 258 in four bytes is 02 01 00 00. The size must not exceed 8, as a larger
// shift would be undefined.
std::vector<std::uint8_t> LittleEndian(std::uint64_t value, std::size_t size) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < size; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    return out;
}

// Text bytes with the closing zero that stored strings carry; Set also joins several of these into
// a multi-string.
std::vector<std::uint8_t> Zeroed(const std::string& text) {
    std::vector<std::uint8_t> out(text.begin(), text.end());
    out.push_back(0);
    return out;
}

// Under --json the lines of a value are gathered instead.
std::vector<std::string> g_json_lines;

// Holding lines back under --json leaves stdout to the single object that Get prints.
void PrintLine(const std::string& text) {
    if (Output().json) {
        g_json_lines.push_back(text);
        return;
    }
    WriteConsoleText(stdout, text + "\n");
}

// Joins two-digit bytes with commas, a form that ParseHex reads back.
std::string HexBytes(const std::vector<std::uint8_t>& data) {
    std::string out;
    // Two digits and the terminating zero fit, as each element is a single byte.
    char byte[4];
    for (std::size_t i = 0; i < data.size(); ++i) {
        std::snprintf(byte, sizeof byte, "%02x", data[i]);
        if (i) out += ',';
        out += byte;
    }
    return out;
}

// The reverse of LittleEndian: 02 01 00 00 gives 2 + 256 = 258. The data may hold at most 8 bytes,
// which PrintValue ensures by checking the size first.
std::uint64_t FromLittleEndian(const std::vector<std::uint8_t>& data) {
    std::uint64_t value = 0;
    // Widened before the shift, since a byte would otherwise be promoted to int and could not be
    // shifted by 32 or more.
    for (std::size_t i = 0; i < data.size(); ++i) value |= std::uint64_t{data[i]} << (8 * i);
    return value;
}

// Cases that return have printed the value in its own form; those that break fall through to the
// hex output at the end.
void PrintValue(const RegValue& value) {
    const std::string text(value.data.begin(), value.data.end());
    switch (value.type) {
        case RegValueType::String:
        case RegValueType::ExpandString:
            // Cuts at the first zero. Without one, find gives npos and substr keeps the whole
            // text.
            PrintLine(text.substr(0, text.find('\0')));
            return;
        case RegValueType::DWord:
        case RegValueType::QWord:
            // A number whose data has another size than its type calls for is shown as hex bytes
            // instead of being misread.
            if (value.data.size() == (value.type == RegValueType::DWord ? 4u : 8u)) {
                PrintLine(std::to_string(FromLittleEndian(value.data)));
                return;
            }
            break;
        case RegValueType::MultiString: {
            std::size_t pos = 0;
            // Walks the zero-terminated strings: for "a\0b\0\0" it prints a and b, then meets the
            // empty item at the closing zero and stops. Data without a final zero still yields its
            // last string.
            while (pos < text.size()) {
                const auto end = text.find('\0', pos);
                const std::string item =
                    text.substr(pos, end == std::string::npos ? end : end - pos);
                if (item.empty()) break;
                PrintLine(item);
                if (end == std::string::npos) break;
                pos = end + 1;
            }
            return;
        }
        default:
            break;
    }
    PrintLine(HexBytes(value.data));
}

// Reads the value straight away and asks whether the key exists only after a failed read, to
// choose between the two messages.
int Get(const Options& opts) {
    const auto& pos = opts.words;
    if (pos.size() != 3) return UsageError("registry", "get takes KEY and NAME");
    std::string error;
    const auto key = ParseKey(pos[1], error);
    if (!key) return UsageError("registry", error);
    const auto value = ReadRegValue(key->root, key->path, pos[2]);
    if (!value) {
        if (!RegKeyExists(key->root, key->path)) return Failure("no key " + key->shown);
        return Failure("no value '" + pos[2] + "' in " + key->shown);
    }
    PrintValue(*value);
    if (Output().json) {
        // A multi-string stays a list even when it holds one string or none, so the JSON shape
        // depends on the type and not on the content.
        const bool several = value->type == RegValueType::MultiString;
        PrintJson({{"key", key->shown},
                   {"name", pos[2]},
                   {"value", several ? nlohmann::json(g_json_lines)
                                     : nlohmann::json(g_json_lines.empty() ? "" : g_json_lines[0])}});
        return kExitOk;
    }
    // Output is buffered, so flushing here lets a failed write, such as to a full disk, reach the
    // exit status.
    return std::fflush(stdout) == 0 ? kExitOk : kExitFailed;
}

// Encodes the words by type into a code and bytes. The store is touched only after all checks have
// passed, so bad usage changes nothing.
int Set(const Options& opts) {
    const auto& pos = opts.words;
    if (pos.size() < 4) return UsageError("registry", "set takes KEY, NAME and VALUE");
    std::string error;
    const auto key = ParseKey(pos[1], error);
    if (!key) return UsageError("registry", error);
    const std::string& name = pos[2];
    // The size check above makes this range valid and leaves at least one element in it.
    const std::vector<std::string> values(pos.begin() + 3, pos.end());
    const std::string type = opts.type.value_or("string");
    if (type != "multi" && values.size() != 1) {
        return UsageError("registry", "--type " + type + " takes one VALUE");
    }

    RegValueType code = RegValueType::String;
    std::vector<std::uint8_t> data;
    if (type == "string" || type == "expand") {
        code = type == "string" ? RegValueType::String : RegValueType::ExpandString;
        data = Zeroed(values[0]);
    } else if (type == "dword" || type == "qword") {
        const unsigned bits = type == "dword" ? 32 : 64;
        const auto number = ParseNumber(values[0], bits);
        if (!number) {
            return UsageError(
                "registry", "'" + values[0] + "' is not a " + std::to_string(bits) + "-bit number");
        }
        code = bits == 32 ? RegValueType::DWord : RegValueType::QWord;
        // Gives 4 or 8 bytes, the sizes for which PrintValue shows a decimal number.
        data = LittleEndian(*number, bits / 8);
    } else if (type == "binary") {
        const auto bytes = ParseHex(values[0]);
        if (!bytes) return UsageError("registry", "'" + values[0] + "' is not a list of hex bytes");
        code = RegValueType::Binary;
        data = *bytes;
    } else if (type == "multi") {
        code = RegValueType::MultiString;
        for (const auto& item : values) {
            // An empty string would look like the end of the list when the value is read back.
            if (item.empty()) return UsageError("registry", "a multi-string cannot hold \"\"");
            const auto bytes = Zeroed(item);
            data.insert(data.end(), bytes.begin(), bytes.end());
        }
        // The extra zero closes the list: a and b are stored as 61 00 62 00 00.
        data.push_back(0);
    } else {
        return UsageError("registry", "unknown type '" + type +
                                          "' (string, expand, dword, qword, binary, multi)");
    }
    if (!WriteRegValue(key->root, key->path, name, code, data)) {
        return Failure("cannot write '" + name + "' in " + key->shown +
                       ": the registry store cannot be written");
    }
    return kExitOk;
}

// Removes one value, or the whole key with --key. Existence is tested first in both cases, so a
// missing target is told apart from a store that cannot be written.
int Delete(const Options& opts) {
    const auto& pos = opts.words;
    const bool whole_key = opts.key;
    if (pos.size() != (whole_key ? 2u : 3u)) {
        return UsageError("registry", whole_key ? "delete --key takes KEY only"
                                                : "delete takes KEY and NAME (or KEY --key)");
    }
    std::string error;
    const auto key = ParseKey(pos[1], error);
    if (!key) return UsageError("registry", error);
    if (whole_key) {
        // An empty path means the user named only a root, also when written with a trailing
        // separator.
        if (key->path.empty()) return UsageError("registry", "a root key cannot be deleted");
        if (!RegKeyExists(key->root, key->path)) return Failure("no key " + key->shown);
        if (!DeleteRegKey(key->root, key->path)) {
            return Failure("cannot delete " + key->shown +
                           ": the registry store cannot be written");
        }
        return kExitOk;
    }
    const std::string& name = pos[2];
    if (!ReadRegValue(key->root, key->path, name)) {
        if (!RegKeyExists(key->root, key->path)) return Failure("no key " + key->shown);
        return Failure("no value '" + name + "' in " + key->shown);
    }
    DeleteRegValue(key->root, key->path, name);
    // Success is judged by reading again: a value that is still there was not removed.
    if (ReadRegValue(key->root, key->path, name)) {
        return Failure("cannot delete '" + name + "' in " + key->shown +
                       ": the registry store cannot be written");
    }
    return kExitOk;
}

// The key is looked up first, so a failure of the export itself can be reported against FILE.
int Export(const Options& opts) {
    const auto& pos = opts.words;
    if (pos.size() != 3) return UsageError("registry", "export takes KEY and FILE");
    std::string error;
    const auto key = ParseKey(pos[1], error);
    if (!key) return UsageError("registry", error);
    if (!RegKeyExists(key->root, key->path)) return Failure("no key " + key->shown);
    if (!ExportRegKey(key->root, key->path, pos[2])) return Failure("cannot write " + pos[2]);
    return kExitOk;
}

// Refuses options that do not belong to the action before anything is read or changed.
int RunRegistry(const Options& opts) {
    if (opts.words.empty()) return UsageError("registry", "get, set, delete or export?");
    const std::string& verb = opts.words[0];
    if (opts.type.has_value() && verb != "set") return UsageError("registry", "--type belongs to set");
    if (opts.key && verb != "delete")
        return UsageError("registry", "--key belongs to delete");
    // Returns early because Get prints its own JSON object; the other three share the one below.
    if (verb == "get") return Get(opts);
    if (verb != "set" && verb != "delete" && verb != "export") {
        return UsageError("registry", "unknown action '" + verb + "' (get, set, delete, export)");
    }
    const int status = verb == "set" ? Set(opts) : verb == "delete" ? Delete(opts) : Export(opts);
    // Only success is announced, since a failed action has already reported its error.
    if (status == kExitOk) PrintJson({{"done", true}});
    return status;
}

}  // namespace
}  // namespace twsupport::cli
