#pragma once

// Helpers shared by the fs_*.cpp services; not part of the platform interface.

#include <sys/types.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/syscalls.h"

namespace twsupport::platform::fs {

// A failure's number; never 0, which would read as success.
inline int LastError() { return errno != 0 ? errno : EIO; }

// True for "/" and "\", the separators that the path services accept.
inline bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// `folder` and `name` joined by one "/" (no doubled separator).
std::string Join(const std::string& folder, const std::string& name);

// The folder part of `path` for creating siblings: "." when there is none, "/" for a file
// in the root.
std::string ContainingFolder(const std::string& path);

// The drives of `DriveType` (kFixedDrive or kRamDrive) as the system lists them.
std::vector<std::string> ScanDrives(std::int32_t DriveType);

// The temporary folder ("" when there is none usable, with the reason in `error`).
std::string TempFolderOrError(int& error);

// Eight random upper-case hexadecimal digits.
std::string RandomHex();

// Creates every missing level of `path` with `mode`: exactly that mode whatever the umask
// when `exact` (folders that others share), else narrowed by the umask. 0 when the folder
// exists at the end, else the errno of the step that failed.
int MakeFolders(const std::string& path, mode_t mode, bool exact);

// Opens the folder `path` for reading (O_DIRECTORY), making its missing levels with
// exactly `mode`: each piece is looked up from the descriptor of the one before, without
// following a link of anyone but the user and root (EACCES). -1 with errno set.
int OpenFolder(const std::string& path, mode_t mode);

// Creates a fresh, empty, hidden sibling of `target` exclusively (never through a link)
// with `mode`, held (HoldTemporary), once the leftovers of killed runs beside `target` are
// gone; returns its descriptor and fills `temp_path`, or -1 with errno set.
int CreateTempSibling(const std::string& target, mode_t mode, std::string& temp_path);
// Closes the held sibling `fd` and renames it to `target`, still held until it has that
// name; 0, or the errno of the close or the rename.
int CloseAndRename(int fd, const std::string& temp_path, const std::string& target);

// Bytes in lower-case hexadecimal.
std::string LowerHex(const unsigned char* bytes, std::size_t length);

#if defined(_WIN32)
// What the Windows side knows of an entry, through a final link when `follow`.
struct EntryFacts {
    bool exists = false;
    bool folder = false;
    bool link = false;     // a reparse point (symbolic link, junction)
    bool regular = false;  // a file of the disk, not a folder or a link
    bool ours = false;     // owned by the user
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    std::uint64_t size = 0;
    int error = 0;  // why it does not exist (ENOENT, EACCES...)
};
EntryFacts FactsOfEntry(const std::string& path, bool follow);
#endif

// An open descriptor (or a negative one for none), closed when this goes.
struct Descriptor {
    explicit Descriptor(int open) : fd(open) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd >= 0) sys::Close(fd);
    }
    const int fd;
};

// Reports a copy's progress; false stops it.
using CopyProgress = std::function<bool(std::uint64_t done, std::uint64_t total)>;
// Puts the `total` bytes of the open `source` into a fresh private sibling of `destination`
// and renames it into place; on any failure the sibling is removed and the destination is
// as it was. 0, ECANCELED when `progress` stopped it, or the errno of the step that failed.
int CopyInto(int source, std::uint64_t total, const std::string& destination, const CopyProgress& progress);

// True when something stands at `path`, a link too (not followed).
bool Exists(const std::string& path);

// The user's own part of names in shared folders: the user id, or the SID on Windows.
std::string UserTag();
// `folder` when it is (or now is) a private folder of ours, never through a link; with
// `fresh_only` only one made now counts.
bool ClaimPrivateFolder(const std::string& folder, bool fresh_only);
// For the folder open as `fd`: whether another user owns it; and, when it is ours, closing
// it to everyone else (0700, or the DACL of the user alone) — false when it is not ours or
// cannot be closed.
bool BelongsToOther(int fd);
bool MakeOwnPrivate(int fd);

// Makes the rename of a sibling durable; failures are ignored (the data itself is synced).
void SyncFolderOf(const std::string& path);

}  // namespace twsupport::platform::fs
