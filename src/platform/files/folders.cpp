// The drive lists and the making of folders, the same on every system.
#include <algorithm>

#include "platform/files/files.h"
#include "platform/files/internal.h"
#include "twsupport/settings.h"

namespace twsupport::platform {
namespace {

// The lists of the settings take the separator of PATH between their items.
#if defined(_WIN32)
constexpr char kListSeparator = ';';
#else
constexpr char kListSeparator = ':';
#endif

// The items of a setting's list, each once and in their order; empty items count for
// nothing.
std::vector<std::string> SplitList(const std::string& list, char separator) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= list.size()) {
        auto end = list.find(separator, start);
        if (end == std::string::npos) end = list.size();
        const std::string item = list.substr(start, end - start);
        if (!item.empty() && std::find(out.begin(), out.end(), item) == out.end()) {
            out.push_back(item);
        }
        start = end + 1;
    }
    return out;
}

}  // namespace

std::vector<std::string> GetDrivesOfType(std::int32_t DriveType) {
    const auto settings = CurrentSettings();
    if (DriveType == kFixedDrive && settings.fixed_drives) {
        return SplitList(*settings.fixed_drives, kListSeparator);
    }
    if (DriveType == kRamDrive && settings.ram_drives) {
        return SplitList(*settings.ram_drives, kListSeparator);
    }
    if (DriveType != kFixedDrive && DriveType != kRamDrive) return {};
    return fs::ScanDrives(DriveType);
}

bool CreatePath(const std::string& Path) { return fs::MakeFolders(Path, 0755, true) == 0; }

}  // namespace twsupport::platform
