#pragma once

// What `show` and `generate --verbose` tell of a support file: its members, read with
// libzip.

#include <cstdint>
#include <ctime>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace twsupport::cli {

struct ZipMember {
    std::string name;
    std::uint64_t size = 0;
    std::uint64_t compressed_size = 0;
    std::time_t modified = 0;
};

// The members in the archive's order; nullopt when the file is no zip archive.
std::optional<std::vector<ZipMember>> ListZipMembers(const std::string& path);
// The members whose data do not read back whole, each with why (a CRC that does not
// match, a broken stream): every byte of every member is read, as `unzip -t` does.
// nullopt when the file is no zip archive.
struct DamagedMember {
    std::string name;
    std::string reason;
};
std::optional<std::vector<DamagedMember>> TestZipMembers(const std::string& path);
// "2026-12-24 10:15" in local time.
std::string FormatTime(std::time_t when);
// "2026-12-24T10:15:07+01:00": ISO 8601 in local time, with seconds and the zone.
std::string FormatTimeIso(std::time_t when);
// [{"name", "size", "compressed_size", "modified"}], as --json prints the members.
nlohmann::json MembersJson(const std::vector<ZipMember>& members);

}  // namespace twsupport::cli
