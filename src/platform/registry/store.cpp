// The registry operations over the SQLite store (registry_db.h). None of them throws or
// reports a platform error: reads fall back to their default, failed writes change nothing.
#include "twsupport/registry.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "platform/registry/db.h"
#include "platform/registry/export.h"

namespace twsupport {
namespace {

using platform::registry::ExportSection;
using platform::registry::KeyRow;
using platform::registry::Lookup;
using platform::registry::Store;
using platform::registry::ValueRow;

struct Target {
    std::int64_t root_id = 0;
    std::vector<std::string> names;
};

// The root and the key names, or nullopt for an unknown root or a path the platform refuses.
std::optional<Target> Resolve(std::int32_t Root, const std::string& KeyPath) {
    const auto root_id = platform::registry::RootRowId(Root);
    if (!root_id) return std::nullopt;
    auto names = platform::registry::SplitKeyPath(KeyPath);
    if (!names) return std::nullopt;
    return Target{*root_id, std::move(*names)};
}

// One value; nullopt when the key or the value is missing or the store cannot be read.
std::optional<ValueRow> LoadValue(std::int32_t Root, const std::string& KeyPath,
                                  const std::string& ValueName) {
    const auto target = Resolve(Root, KeyPath);
    if (!target) return std::nullopt;
    auto store = Store::Open(Store::Access::Read);
    if (!store) return std::nullopt;
    KeyRow key;
    if (store->FindKey(target->root_id, target->names, key) != Lookup::Found) return std::nullopt;
    ValueRow value;
    if (store->FindValue(key.id, platform::registry::CutName(ValueName), value) != Lookup::Found) {
        return std::nullopt;
    }
    return value;
}

bool StoreValue(std::int32_t Root, const std::string& KeyPath, const std::string& ValueName,
                RegValueType type, const std::vector<std::uint8_t>& data) {
    const auto target = Resolve(Root, KeyPath);
    if (!target) return false;
    auto store = Store::Open(Store::Access::Create);
    if (!store) return false;
    const auto key = store->CreateKey(target->root_id, target->names);
    return key && store->PutValue(*key, platform::registry::CutName(ValueName), type, data) &&
           store->Commit();
}

// The changes in order, in one transaction; `why` gets the store's words on failure.
bool StoreStrings(std::int32_t Root, const std::string& KeyPath,
                  const std::vector<RegStringChange>& changes, std::string& why) {
    const auto target = Resolve(Root, KeyPath);
    if (!target) {
        why = "the key path '" + KeyPath + "' is not one the registry takes";
        return false;
    }
    const bool writes = std::any_of(changes.begin(), changes.end(),
                                    [](const RegStringChange& c) { return c.value.has_value(); });
    auto store = Store::Open(writes ? Store::Access::Create : Store::Access::Update, &why);
    if (!store) return !writes && why.empty();  // no store: nothing to remove
    for (const auto& change : changes) {
        const std::string name = platform::registry::CutName(change.value_name);
        if (change.value) {
            std::vector<std::uint8_t> data(change.value->begin(), change.value->end());
            data.push_back(0);
            const auto key = store->CreateKey(target->root_id, target->names);
            if (!key || !store->PutValue(*key, name, RegValueType::String, data)) {
                why = store->ErrorText();
                return false;
            }
            continue;
        }
        KeyRow key;
        const Lookup found = store->FindKey(target->root_id, target->names, key);
        if (found == Lookup::Missing) continue;
        if (found == Lookup::Failed || store->RemoveValue(key.id, name) == Lookup::Failed) {
            why = store->ErrorText();
            return false;
        }
    }
    if (!store->Commit()) {
        why = store->ErrorText();
        return false;
    }
    return true;
}

bool RemoveValue(std::int32_t Root, const std::string& KeyPath, const std::string& ValueName) {
    const auto target = Resolve(Root, KeyPath);
    if (!target) return false;
    auto store = Store::Open(Store::Access::Update);
    if (!store) return false;
    KeyRow key;
    if (store->FindKey(target->root_id, target->names, key) != Lookup::Found) return false;
    return store->RemoveValue(key.id, platform::registry::CutName(ValueName)) == Lookup::Found &&
           store->Commit();
}

bool KeyExists(std::int32_t Root, const std::string& KeyPath) {
    const auto target = Resolve(Root, KeyPath);
    if (!target) return false;
    if (target->names.empty()) return true;  // the root itself
    auto store = Store::Open(Store::Access::Read);
    if (!store) return false;
    KeyRow key;
    return store->FindKey(target->root_id, target->names, key) == Lookup::Found;
}

bool RemoveKey(std::int32_t Root, const std::string& KeyPath) {
    const auto target = Resolve(Root, KeyPath);
    if (!target || target->names.empty()) return false;  // a root cannot be deleted
    auto store = Store::Open(Store::Access::Update);
    if (!store) return false;
    KeyRow key;
    if (store->FindKey(target->root_id, target->names, key) != Lookup::Found) return false;
    return store->RemoveKeyTree(key.id) && store->Commit();
}

// The key and everything below it, depth first, subkeys in the platform's order. False
// when the store failed part way; a key that is not there gives no sections.
bool CollectSections(std::int32_t Root, const std::string& KeyPath,
                     std::vector<ExportSection>& sections) {
    const auto target = Resolve(Root, KeyPath);
    if (!target) return true;
    auto store = Store::Open(Store::Access::Read);
    if (!store) return true;
    KeyRow key;
    std::vector<std::string> spelled;
    const Lookup found = store->FindKey(target->root_id, target->names, key, &spelled);
    if (found == Lookup::Missing) return true;
    if (found == Lookup::Failed) return false;

    std::string path = RootKeyName(Root);
    for (const auto& name : spelled) path += "\\" + name;
    std::vector<std::pair<std::int64_t, std::string>> pending{{key.id, path}};
    std::vector<KeyRow> subkeys;
    while (!pending.empty()) {
        auto [id, key_path] = std::move(pending.back());
        pending.pop_back();
        ExportSection section;
        section.path = key_path;
        if (!store->ListValues(id, section.values) || !store->ListSubkeys(id, subkeys)) {
            return false;
        }
        sections.push_back(std::move(section));
        for (auto it = subkeys.rbegin(); it != subkeys.rend(); ++it) {
            pending.emplace_back(it->id, key_path + "\\" + it->name);
        }
    }
    return true;
}

struct RootName {
    std::int32_t value;
    const char* name;
    const char* abbreviation;
};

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
        if (value->type != RegValueType::String) return "";
        std::string text(value->data.begin(), value->data.end());
        return text.substr(0, text.find('\0'));
    } catch (...) {
        return DefaultValue;
    }
}

std::int32_t ReadRegLong(std::int32_t Root, const std::string& KeyPath,
                         const std::string& ValueName, std::int32_t DefaultValue) {
    try {
        const auto value = LoadValue(Root, KeyPath, ValueName);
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

std::string RootKeyName(std::int32_t Root) {
    for (const auto& root : kRoots) {
        if (root.value == Root) return root.name;
    }
    return "";
}

std::optional<std::int32_t> ParseRootKeyName(const std::string& name) {
    const std::string fold = platform::registry::FoldName(name);
    for (const auto& root : kRoots) {
        if (fold == root.name || fold == root.abbreviation) {
            return root.value;
        }
    }
    return std::nullopt;
}

bool WriteRegValue(std::int32_t Root, const std::string& KeyPath, const std::string& ValueName,
                   RegValueType type, const std::vector<std::uint8_t>& data) {
    try {
        return StoreValue(Root, KeyPath, ValueName, type, data);
    } catch (...) {
        return false;
    }
}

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
        if (!CollectSections(Root, KeyPath, sections)) return false;
        return platform::registry::WriteExportFile(file,
                                                   platform::registry::FormatExport(sections));
    } catch (...) {
        return false;
    }
}

}  // namespace twsupport
