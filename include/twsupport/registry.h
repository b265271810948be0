#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "twsupport/export.h"

namespace twsupport {

// The five roots, as hosts pass them to AddRegistryKey.
inline constexpr std::int32_t HKEY_CLASSES_ROOT_VALUE = -2147483647 - 1;  // 0x80000000
inline constexpr std::int32_t HKEY_CURRENT_USER_VALUE = -2147483647;      // 0x80000001
inline constexpr std::int32_t HKEY_LOCAL_MACHINE_VALUE = -2147483646;     // 0x80000002
inline constexpr std::int32_t HKEY_USERS_VALUE = -2147483645;             // 0x80000003
inline constexpr std::int32_t HKEY_PERFORMANCE_DATA_VALUE = -2147483644;  // 0x80000004

// Type codes of stored values.
enum class RegValueType : std::uint32_t {
    None = 0,
    String = 1,
    ExpandString = 2,
    Binary = 3,
    DWord = 4,
    MultiString = 7,
    QWord = 11,
};

// The store: on Windows the native registry (see README), elsewhere one SQLite database
// for all five roots (Settings::registry). Key paths use
// "\" between names, without a leading one. Reads give their default when the store, key
// or value cannot be had; writes that fail change nothing. Callable from any thread;
// several processes may use the store at once.
TWSUPPORT_API std::string ReadRegString(std::int32_t Root, const std::string& KeyPath,
                                        const std::string& ValueName,
                                        const std::string& DefaultValue);
TWSUPPORT_API std::int32_t ReadRegLong(std::int32_t Root, const std::string& KeyPath,
                                       const std::string& ValueName, std::int32_t DefaultValue);
TWSUPPORT_API void WriteRegString(std::int32_t Root, const std::string& KeyPath,
                                  const std::string& ValueName, const std::string& NewValue);
TWSUPPORT_API void DeleteRegValue(std::int32_t Root, const std::string& KeyPath,
                                  const std::string& ValueName);
TWSUPPORT_API bool RegKeyExists(std::int32_t Root, const std::string& KeyPath);
TWSUPPORT_API std::string RootKeyName(std::int32_t Root);

// Beyond the six: for administrators, the command-line host and tests.
struct RegValue {
    RegValueType type = RegValueType::None;
    std::vector<std::uint8_t> data;
};
// The root value of a name such as "HKEY_LOCAL_MACHINE" or "HKLM"; nullopt if unknown.
TWSUPPORT_API std::optional<std::int32_t> ParseRootKeyName(const std::string& name);
// Writes a value of any type; true when it was stored.
TWSUPPORT_API bool WriteRegValue(std::int32_t Root, const std::string& KeyPath,
                                 const std::string& ValueName, RegValueType type,
                                 const std::vector<std::uint8_t>& data);
TWSUPPORT_API std::optional<RegValue> ReadRegValue(std::int32_t Root, const std::string& KeyPath,
                                                   const std::string& ValueName);
// One change of a string value for WriteRegStrings: the new value, or nullopt to remove it.
struct RegStringChange {
    std::string value_name;
    std::optional<std::string> value;
};
// Makes the changes below `KeyPath`, so that the store never holds a mix of the old values
// and the new ones. The SQLite store makes them in one transaction: it keeps all of them or
// none (a process killed part way leaves the old values). The native registry of Windows
// has no transactions: there every value that changes is first removed, in the order
// given, then the new values are written, in the opposite order, so that a failure part way
// leaves some of the old values or some of the new ones.
// Writes are WriteRegString's, removals DeleteRegValue's (a value that is not there is no
// failure). False when the changes were not all made; `error`, when given, then gets the
// store's own words for the failure.
TWSUPPORT_API bool WriteRegStrings(std::int32_t Root, const std::string& KeyPath,
                                   const std::vector<RegStringChange>& changes,
                                   std::string* error = nullptr);
// Deletes a key with its values and subkeys; true when something was deleted.
TWSUPPORT_API bool DeleteRegKey(std::int32_t Root, const std::string& KeyPath);
// Exports a key with its values and subkeys in the registry editor's export format
// ("Windows Registry Editor Version 5.00", UTF-16LE with BOM) to `file`, created 0600.
// True when the export file could be opened for writing (the export "started").
TWSUPPORT_API bool ExportRegKey(std::int32_t Root, const std::string& KeyPath,
                                const std::string& file);

}  // namespace twsupport
