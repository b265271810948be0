#pragma once

// Zip archives on libzip: building support files with status notifications and cancel,
// listing and reading members.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace twsupport::platform {

// The writer of one build. Handlers get (ItemName, percent, Cancel) and set Cancel to -1
// to stop the build or 0 to go on.
class ZipWriter {
public:
    using StatusHandler =
        std::function<void(std::string& ItemName, std::int32_t& percent, std::int32_t& Cancel)>;

    // ZipMajorStatus: an item begins; ItemName is five characters, "N of M".
    StatusHandler ZipMajorStatus;
    // ZipMinorStatus: percent of the current item, 0 to 100.
    StatusHandler ZipMinorStatus;

    // Options; ResetZipWriter returns them to these values.
    int compression_level = 6;
    bool flat_names = true;     // members without their folder part
    bool recurse = false;       // pattern items match in their own folder only
    unsigned file_mode = 0600;  // the archive's mode

    // Why the last build failed, in words for the user ("" after success).
    std::string last_error;
    bool cancelled = false;
};

void ResetZipWriter(ZipWriter& writer);
// The options that support files are built with.
void ApplySupportFileOptions(ZipWriter& writer);
// 0 for success; -1 for an empty item list; another non-zero number for a failure or a
// cancel. A failed build leaves neither the archive nor a temporary file.
std::int16_t BuildZipArchive(const std::string& ArchivePath, const std::string& ItemList,
                             ZipWriter& writer);
// Members of an archive; 0 (an empty list) when it cannot be read.
std::int16_t CountZipMembers(const std::string& ArchivePath);
std::vector<std::string> ListZipMembers(const std::string& ArchivePath);
// The member's content, read into memory; at most kMemberTextLimit bytes, "" when the
// member is missing, unreadable or larger.
inline constexpr std::size_t kMemberTextLimit = 16u * 1024u * 1024u;
std::string GetZipMemberText(const std::string& ArchivePath, const std::string& MemberName);

// Splits an item list (' "item" "item"') into its items.
std::vector<std::string> SplitItemList(const std::string& ItemList);

}  // namespace twsupport::platform
