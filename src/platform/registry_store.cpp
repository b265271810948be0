// Placeholder until the SQLite store lands: reads give defaults, writes change nothing.
#include "twsupport/registry.h"

namespace twsupport {

// A value that is stored cannot be told from one that is missing here: the caller's own default
// comes back in both cases.
std::string ReadRegString(std::int32_t, const std::string&, const std::string&,
                          const std::string& DefaultValue) {
    return DefaultValue;
}
std::int32_t ReadRegLong(std::int32_t, const std::string&, const std::string&,
                         std::int32_t DefaultValue) {
    return DefaultValue;
}
// Returns nothing, so a caller cannot learn from the call that the text was dropped.
void WriteRegString(std::int32_t, const std::string&, const std::string&, const std::string&) {}
void DeleteRegValue(std::int32_t, const std::string&, const std::string&) {}
bool RegKeyExists(std::int32_t, const std::string&) { return false; }
std::string RootKeyName(std::int32_t) { return ""; }
std::optional<std::int32_t> ParseRootKeyName(const std::string&) { return std::nullopt; }
// Unlike WriteRegString, this one has a result, and false tells the caller that the value was not
// stored.
bool WriteRegValue(std::int32_t, const std::string&, const std::string&, RegValueType,
                   const std::vector<std::uint8_t>&) {
    return false;
}
// An empty optional means "no such value", which differs from a value with no bytes.
std::optional<RegValue> ReadRegValue(std::int32_t, const std::string&, const std::string&) {
    return std::nullopt;
}
bool DeleteRegKey(std::int32_t, const std::string&) { return false; }
bool ExportRegKey(std::int32_t, const std::string&, const std::string&) { return false; }

}  // namespace twsupport
