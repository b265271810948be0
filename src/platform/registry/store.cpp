// The registry operations over this system's store (backend.h). None of them throws or
// reports a platform error: reads fall back to their default, failed writes change nothing.
#include "twsupport/registry.h"

#include <exception>
#include <utility>

#include "platform/registry/backend.h"
#include "platform/registry/export.h"

namespace twsupport {
namespace platform::registry {

// Without a zero byte, find returns npos and the whole name is kept.
std::string CutName(const std::string& name) { return name.substr(0, name.find('\0')); }

// An empty path gives an empty list, meaning the root itself. One closing backslash is dropped, so
// "Software\Fonts\" gives {"Software", "Fonts"}; a leading or doubled backslash gives nullopt.
std::optional<std::vector<std::string>> SplitKeyPath(const std::string& raw) {
    std::string path = CutName(raw);
    std::vector<std::string> names;
    if (path.empty()) return names;
    if (path.front() == '\\') return std::nullopt;
    if (path.back() == '\\') path.pop_back();
    std::size_t pos = 0;
    for (;;) {
        const auto end = path.find('\\', pos);
        // For "Software\Fonts" the first round finds end 8 and takes 8 characters, and the next
        // starts at 9. Without a further backslash, npos as the length takes the rest.
        std::string name = path.substr(pos, end == std::string::npos ? end : end - pos);
        if (name.empty()) return std::nullopt;
        names.push_back(std::move(name));
        if (end == std::string::npos) break;
        pos = end + 1;
    }
    return names;
}

// Folds only ASCII a to z, whatever the locale; other bytes stay, so "é" and "É" are different
// names. The result is stored in the fold columns, so a changed rule would no longer find rows
// written before.
std::string FoldName(std::string_view name) {
    std::string out(name);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

}  // namespace platform::registry

namespace {

using platform::registry::CollectSections;
using platform::registry::ExportSection;
using platform::registry::KeyExists;
using platform::registry::LoadValue;
using platform::registry::RemoveKey;
using platform::registry::RemoveValue;
using platform::registry::StoreStrings;
using platform::registry::StoreValue;

struct RootName {
    std::int32_t value;
    const char* name;
    const char* abbreviation;
};

// Both spellings must be upper case, because ParseRootKeyName compares them with folded input.
constexpr RootName kRoots[] = {
    {HKEY_CLASSES_ROOT_VALUE, "HKEY_CLASSES_ROOT", "HKCR"},
    {HKEY_CURRENT_USER_VALUE, "HKEY_CURRENT_USER", "HKCU"},
    {HKEY_LOCAL_MACHINE_VALUE, "HKEY_LOCAL_MACHINE", "HKLM"},
    {HKEY_USERS_VALUE, "HKEY_USERS", "HKU"},
    {HKEY_PERFORMANCE_DATA_VALUE, "HKEY_PERFORMANCE_DATA", "HKPD"},
};

}  // namespace

std::string ReadRegString(std::int32_t Root, const std::string& KeyPath,
                          const std::string& ValueName, const std::string& DefaultValue) {
    try {
        const auto value = LoadValue(Root, KeyPath, ValueName);
        if (!value) return DefaultValue;
        // A value of another type, expandable strings included, gives "" and not DefaultValue,
        // which is kept for a value that could not be loaded.
        if (value->type != RegValueType::String) return "";
        std::string text(value->data.begin(), value->data.end());
        // Drops the closing zero that WriteRegString adds, and anything after the first zero.
        return text.substr(0, text.find('\0'));
    } catch (...) {
        return DefaultValue;
    }
}

std::int32_t ReadRegLong(std::int32_t Root, const std::string& KeyPath,
                         const std::string& ValueName, std::int32_t DefaultValue) {
    try {
        const auto value = LoadValue(Root, KeyPath, ValueName);
        // The type is not checked: any value of up to four bytes is read as a number, lowest byte
        // first. Bytes 2C 01 give 300, four FF bytes give -1, and empty data gives 0.
        if (!value || value->data.size() > 4) return DefaultValue;
        std::uint32_t bits = 0;
        for (std::size_t i = 0; i < value->data.size(); ++i) {
            bits |= std::uint32_t{value->data[i]} << (8 * i);
        }
        return static_cast<std::int32_t>(bits);
    } catch (...) {
        return DefaultValue;
    }
}

void WriteRegString(std::int32_t Root, const std::string& KeyPath, const std::string& ValueName,
                    const std::string& NewValue) {
    try {
        std::vector<std::uint8_t> data(NewValue.begin(), NewValue.end());
        // String data are stored with a closing zero; the export strips one again before it writes
        // the text.
        data.push_back(0);
        (void)StoreValue(Root, KeyPath, ValueName, RegValueType::String, data);
    } catch (...) {
        // The caller learns nothing of a failed write.
    }
}

void DeleteRegValue(std::int32_t Root, const std::string& KeyPath, const std::string& ValueName) {
    try {
        (void)RemoveValue(Root, KeyPath, ValueName);
    } catch (...) {
        // A deletion that cannot be done changes nothing.
    }
}

// All changes go to StoreStrings in a single call. An exception leaves stored false, so it ends
// like an ordinary failure with its text as the reason.
bool WriteRegStrings(std::int32_t Root, const std::string& KeyPath,
                     const std::vector<RegStringChange>& changes, std::string* error) {
    std::string why;
    bool stored = false;
    try {
        stored = StoreStrings(Root, KeyPath, changes, why);
    } catch (const std::exception& e) {
        why = e.what();
    } catch (...) {
        why = "unknown failure";
    }
    // error is written only on failure and otherwise keeps what the caller had in it.
    if (!stored && error) *error = why.empty() ? "the registry store cannot be written" : why;
    return stored;
}

bool RegKeyExists(std::int32_t Root, const std::string& KeyPath) {
    try {
        return KeyExists(Root, KeyPath);
    } catch (...) {
        return false;
    }
}

// An unknown root gives "", which ExportRegKey uses as its test for a valid root.
std::string RootKeyName(std::int32_t Root) {
    for (const auto& root : kRoots) {
        if (root.value == Root) return root.name;
    }
    return "";
}

// Case does not matter, and the short form works too: "hklm" folds to "HKLM" and matches. The
// whole text must be the name, so "HKLM\Software" gives nullopt.
std::optional<std::int32_t> ParseRootKeyName(const std::string& name) {
    const std::string fold = platform::registry::FoldName(name);
    for (const auto& root : kRoots) {
        if (fold == root.name || fold == root.abbreviation) {
            return root.value;
        }
    }
    return std::nullopt;
}

// Passes the bytes on as given; unlike WriteRegString it adds no closing zero, so a caller writing
// a string supplies it.
bool WriteRegValue(std::int32_t Root, const std::string& KeyPath, const std::string& ValueName,
                   RegValueType type, const std::vector<std::uint8_t>& data) {
    try {
        return StoreValue(Root, KeyPath, ValueName, type, data);
    } catch (...) {
        return false;
    }
}

// Returns type and bytes without converting them. A missing value and a thrown failure both give
// nullopt and cannot be told apart.
std::optional<RegValue> ReadRegValue(std::int32_t Root, const std::string& KeyPath,
                                     const std::string& ValueName) {
    try {
        auto value = LoadValue(Root, KeyPath, ValueName);
        if (!value) return std::nullopt;
        return RegValue{value->type, std::move(value->data)};
    } catch (...) {
        return std::nullopt;
    }
}

bool DeleteRegKey(std::int32_t Root, const std::string& KeyPath) {
    try {
        return RemoveKey(Root, KeyPath);
    } catch (...) {
        return false;
    }
}

bool ExportRegKey(std::int32_t Root, const std::string& KeyPath, const std::string& file) {
    try {
        if (RootKeyName(Root).empty()) return false;
        std::vector<ExportSection> sections;
        // All sections are gathered before the file is touched, so a failed read leaves an earlier
        // export as it was.
        if (!CollectSections(Root, KeyPath, sections)) return false;
        return platform::registry::WriteExportFile(file,
                                                   platform::registry::FormatExport(sections));
    } catch (...) {
        return false;
    }
}

}  // namespace twsupport
