#pragma once

// What each system's store gives the registry operations of store.cpp: the SQLite file on
// POSIX (store_posix.cpp), the native registry on Windows (store_win.cpp). Texts are UTF-8;
// the data of string, expandable and multi-string values are UTF-8 with their zeros.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "twsupport/registry.h"

namespace twsupport::platform::registry {

// The names of a key path, or nullopt when the platform refuses the path (a leading
// backslash, an empty name between two backslashes). One trailing backslash is ignored;
// the text ends at its first character 0, as the platform's 8-bit calls read it.
std::optional<std::vector<std::string>> SplitKeyPath(const std::string& path);
// A name cut at its first character 0.
std::string CutName(const std::string& name);
// The form in which names are compared: ASCII letters in upper case.
std::string FoldName(std::string_view name);

struct ValueRow {
    std::string name;
    RegValueType type = RegValueType::None;
    std::vector<std::uint8_t> data;
};

struct ExportSection {
    std::string path;  // "HKEY_LOCAL_MACHINE\SOFTWARE\Tarnwell", UTF-8
    std::vector<ValueRow> values;
};

// One value; nullopt when the key or the value is missing or the store cannot be read.
std::optional<ValueRow> LoadValue(std::int32_t root, const std::string& key_path,
                                  const std::string& value_name);
// Stores one value, creating the keys along the path; false when nothing was stored.
bool StoreValue(std::int32_t root, const std::string& key_path, const std::string& value_name,
                RegValueType type, const std::vector<std::uint8_t>& data);
// WriteRegStrings; `why` gets the store's words on failure.
bool StoreStrings(std::int32_t root, const std::string& key_path,
                  const std::vector<RegStringChange>& changes, std::string& why);
// True when a value was there and is gone.
bool RemoveValue(std::int32_t root, const std::string& key_path, const std::string& value_name);
bool KeyExists(std::int32_t root, const std::string& key_path);
// A key with everything below it; never a root.
bool RemoveKey(std::int32_t root, const std::string& key_path);
// The key and everything below it, depth first, subkeys in the platform's order. False
// when the store failed part way; a key that is not there gives no sections.
bool CollectSections(std::int32_t root, const std::string& key_path,
                     std::vector<ExportSection>& sections);

}  // namespace twsupport::platform::registry
