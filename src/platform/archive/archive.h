#pragma once

// Zip archives on libzip: building support files with status notifications and cancel,
// listing and reading members.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files/files.h"

namespace twsupport::text {
class Redactor;
}

namespace twsupport::platform {

// A file that a plan or a build left out although it was asked for: its path, its member
// name (as planned, or the name it would have had) and why, as an errno value.
struct LeftOutFile {
    std::string path;
    std::string member;
    int error = 0;
};

// The writer of one build. Handlers get (ItemName, percent, Cancel) and set Cancel to -1
// to stop the build or 0 to go on; any value other than 0 stops it. Handlers run on the
// calling thread, inside BuildZipArchive.
class ZipWriter {
public:
    using StatusHandler =
        std::function<void(std::string& ItemName, std::int32_t& percent, std::int32_t& Cancel)>;

    // ZipMajorStatus: an item begins; ItemName is "Item N of M" (five characters, then the
    // item's number, " of " and the number of items); percent is 0.
    StatusHandler ZipMajorStatus;
    // ZipMinorStatus: percent of the current item read, 0 to 100, ending with 100 for each
    // item; ItemName is the item's member name. Sent as the percent grows, never closer
    // than 64 KiB of the file and at least every 1 MiB.
    StatusHandler ZipMinorStatus;

    // Options; ResetZipWriter returns them to these values.
    int compression_level = 6;  // deflate level 1-9; 0 stores everything
    bool flat_names = true;     // members without their folder part
    bool recurse = false;       // pattern items match in their own folder only
    unsigned file_mode = 0600;  // the archive's mode
    // Items of the list that the caller found by listing a folder, not named by the host:
    // like the files that a pattern item matches, they are stored only when reached
    // without a link of another user (OpenFoundFile).
    std::set<std::string> found_items;
    // A file whose member name no other item may take (the information text: readers look
    // for it by name); "" for none. It lies in a folder that others may write to, so only
    // the very file written is packed: the device and inode it was written with. When that
    // file cannot be packed the build fails.
    std::string reserved_path;
    std::uint64_t reserved_device = 0;
    std::uint64_t reserved_inode = 0;
    // A member name that no item may take, for a plan made before that file exists.
    std::string reserved_member;
    // Scrubs the text of the planned files marked `redact` while they are packed (binary
    // ones, with a NUL in their first 8 KiB, are left as they are) and adds a last member
    // Redactions.txt that counts the replacements; null for none. `redaction_source` names
    // the rules in that member ("builtin" or the rules file).
    std::shared_ptr<const text::Redactor> redactor;
    std::string redaction_source;

    // The planned files that the last build left out, because they vanished or could not
    // be read (before or part-way), in the order of the plan.
    std::vector<LeftOutFile> left_out;
    // Why the last build failed, in words for the user ("" after success).
    std::string last_error;
    // True when the last build was stopped by a handler.
    bool cancelled = false;
    // The SHA-256 of the archive that the last build wrote, taken while it was written,
    // and that file as it was closed; "" when it could not be taken that way.
    std::string sha256;
    FileInfo archive_file;
    // With hold_archive, the descriptor of the archive written, still held (HoldTemporary)
    // so that RemoveStaleTemporaries leaves it alone while the caller keeps the file; the
    // caller closes it. -1 otherwise.
    bool hold_archive = false;
    int archive_held = -1;
};

// A file that goes into the archive, as planned.
struct PlannedFile {
    std::string path;
    std::string member;
    std::uint64_t size = 0;
    std::int64_t mtime = 0;  // seconds since the epoch
    std::size_t item = 0;    // the number of the item it came from (0-based)
    // The information text: only the file written. Shared, not held by each of many files.
    std::shared_ptr<const FileInfo> written;
    bool store = false;      // stored whatever it holds (level 0, or an empty file)
    bool redact = false;     // scrubbed by the writer's redactor
    bool found = false;      // reached by a pattern or a listing: no link of another user
};

// A plan: the files, and whether the reserved file (the information text) was listed but
// is not the file that was written, so that no build may go ahead.
struct ArchivePlan {
    std::vector<PlannedFile> files;
    bool reserved_lost = false;
    // The items named whole (no pattern) that are not there or are no regular file.
    std::vector<LeftOutFile> left_out;
};

inline constexpr const char* kRedactionsName = "Redactions.txt";

// Results of BuildZipArchive besides 0 (success) and -1 (empty item list).
inline constexpr std::int16_t kZipBuildCancelled = 1;
inline constexpr std::int16_t kZipBuildFailed = 2;

// Returns every option, last_error and cancelled to their starting values. The two status
// handlers are the caller's wiring, not options: they are kept.
void ResetZipWriter(ZipWriter& writer);
// The options that support files are built with: flat names, deflate level 6, no
// recursion, archive mode 0600.
void ApplySupportFileOptions(ZipWriter& writer);

// Builds `ArchivePath` from the items of `ItemList` (see SplitItemList). An item is a file
// path or a pattern with "*" and "?" in its last piece, which takes the matching regular
// files of that folder (sorted by name). Only regular files are stored (a link to one is
// followed for an item named whole, but for a pattern's match or a found item only when it
// is the user's or root's); a file reached twice is stored once; a second file of an existing member name
// (compared without regard to ASCII case) is stored as "name (2).ext", "name (3).ext", ...
// A file that is missing or cannot be read, also one that vanishes while the build runs,
// is left out and the build goes on; nothing is compressed twice for it.
//
// The files are compressed on a pool of threads, one per CPU this process may use: each
// file is opened once and read front to back a little ahead of the writing (small files by
// a few readers side by side, a large one in its turn), small files are deflated whole,
// large ones in pieces side by side; whether an entry is deflated or stored is decided from
// its first piece. What is read ahead stays within a fixed number of bytes whatever the
// sizes, the number of files and the number of CPUs; the handlers still run on the calling
// thread.
//
// The archive is written to a temporary sibling (created exclusively, mode `file_mode`)
// and renamed over `ArchivePath` once whole; a failed or cancelled build leaves neither
// the archive nor a temporary file, and an earlier file at `ArchivePath` untouched.
//
// 0 for success; -1 for an empty item list; kZipBuildCancelled when a handler stopped the
// build (writer.cancelled is then true); kZipBuildFailed for a failure, also when none of
// the items could be read. writer.last_error says what happened.
std::int16_t BuildZipArchive(const std::string& ArchivePath, const std::string& ItemList,
                             ZipWriter& writer);

// Members of an archive; 0 (an empty list) when it cannot be read. The count saturates at
// 32767; the list holds every member, in index order.
std::int16_t CountZipMembers(const std::string& ArchivePath);
std::vector<std::string> ListZipMembers(const std::string& ArchivePath);
// The content of the member named exactly `MemberName`, read into memory; at most
// kMemberTextLimit bytes, "" when the member is missing, unreadable or larger.
inline constexpr std::size_t kMemberTextLimit = 16u * 1024u * 1024u;
std::string GetZipMemberText(const std::string& ArchivePath, const std::string& MemberName);
// The same, telling an empty member ("") from one that is missing, unreadable or larger
// (nullopt).
std::optional<std::string> ReadZipMemberText(const std::string& ArchivePath,
                                             const std::string& MemberName);

// Splits an item list (' "item" "item"') into its items. Extra spaces are tolerated; an
// unquoted word counts as an item, an unclosed quote runs to the end, empty items are
// dropped.
std::vector<std::string> SplitItemList(const std::string& ItemList);

// The same build from items already apart, for names that hold a double quote (which the
// item list's quoting cannot carry on a file system that allows it).
std::int16_t BuildZipArchive(const std::string& ArchivePath, const std::vector<std::string>& Items,
                             ZipWriter& writer);

// The files that a build of `Items` would store now, in order, with their member names and
// whether they would be stored or deflated; nothing is built or written. Each file is opened
// to see that it can be read; its method is chosen when it is read (WouldDeflate tells it).
ArchivePlan PlanZipArchive(const std::vector<std::string>& Items, const ZipWriter& writer);

// Whether a file would be deflated (else stored) by a build with `writer`, from its first
// kDecisionBytes (or all of it, when shorter) and its whole size.
inline constexpr std::size_t kDecisionBytes = 512 * 1024;
bool WouldDeflate(std::string_view head, std::uint64_t file_size, const ZipWriter& writer);

// Builds exactly the planned files, in their order and under their names: a file that can no
// longer be read is left out, and nothing else comes in. kZipBuildFailed for an empty plan,
// and for one whose information text was lost.
std::int16_t BuildZipArchive(const std::string& ArchivePath, const ArchivePlan& Plan,
                             ZipWriter& writer);

}  // namespace twsupport::platform
