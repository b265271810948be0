#pragma once

// File-system, path and shell services. Paths use "/"; the path pieces accept "\" too.
// Locations come from CurrentSettings(). No function here throws.

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace twsupport {
class UserInterface;
}

namespace twsupport::platform {

inline constexpr std::int32_t kAppDataFolder = 26;        // the user's application data
inline constexpr std::int32_t kCommonAppDataFolder = 35;  // all users' application data
inline constexpr std::int32_t kFixedDrive = 3;
inline constexpr std::int32_t kRamDrive = 6;

// The errno value of a file that something else replaced meanwhile: ESTALE, which Windows'
// C runtime does not have (its own numbers end at 140).
#ifdef ESTALE
inline constexpr int kReplacedError = ESTALE;
#else
inline constexpr int kReplacedError = 190;
#endif

using FileListing = std::vector<std::string>;

// "" for an unknown identifier.
std::string GetSpecialFolder(std::int32_t FolderID);
bool CheckChars(const std::string& Text, std::int32_t CharClass);
std::string FilterChars(const std::string& Text, std::int32_t CharClass,
                        const std::string& Replacement);
// Creates every missing folder of `Path` with mode 0755 whatever the umask (these are the
// folders that all users share); true when the folder exists at the end. Does not touch
// the process's current folder.
bool CreatePath(const std::string& Path);
// True when each folder of `Below` (relative to `Base`, which is the system's) is reached
// without a link and belongs to the user or root with no write permission for the group or
// others: what is kept there cannot be replaced or planted by another user.
bool OthersCannotWrite(const std::string& Base, const std::string& Below);
// Size in bytes of a regular file (links followed), also beyond 2 GiB; -1 when it is
// missing, cannot be examined, or is not a regular file (a folder gives -1).
double GetFileSize(const std::string& Path);
// Runs work(begin, end) over [0, count) in a few ranges side by side, the calling thread
// taking one, when `count` is large enough to pay for the threads (else, or when no thread
// can be had, on the calling thread alone); returns once every range is done, rethrowing
// what one of them threw. For many system calls, such as a stat of each file of a folder.
void SpreadOverThreads(std::size_t count, const std::function<void(std::size_t, std::size_t)>& work);
std::string GetFileName(const std::string& Path);
// With AddSeparator the folder keeps the separator that ended it ("C:\a\" , "/a/"); a
// name without any separator gives "/".
std::string GetFolder(const std::string& Path, bool AddSeparator);
std::string GetParentFolder(const std::string& Path);
std::string GetExtension(const std::string& Path);
std::string CutAtNul(const std::string& Text);
// How a system spells paths. On POSIX only "/" separates and a path is absolute when it
// begins with one. On Windows "\" separates as "/" does, and a path may begin with a drive
// ("C:\", or "C:" for that drive's current folder), a server's share ("\\server\share\"),
// the long-path prefix ("\\?\C:\", "\\?\UNC\server\share\") or a lone separator.
struct PathSyntax {
    bool windows = false;
};
PathSyntax SystemPathSyntax();
// How many of the first characters of `Path` name its root ("/", "C:\", "C:",
// "\\server\share\"...); 0 for a relative path.
std::size_t PathRootLength(const std::string& Path, PathSyntax Syntax);
// The folder of `Path`'s last piece ("." when it has none, the root itself, such as "/",
// "C:\" or "C:", for a file in one) and that piece.
struct PathPieces {
    std::string folder;
    std::string last;
};
PathPieces SplitLastPiece(const std::string& Path, PathSyntax Syntax);
// `Name` in `Folder`, with one separator between ("." gives `Name`, "C:" gives "C:name").
std::string JoinPath(const std::string& Folder, const std::string& Name, PathSyntax Syntax);
// `Path` as the name of an archive member: its pieces joined by "/", without the root that
// makes it absolute (no drive, share or leading separator ever reaches a reader's disk).
std::string MemberPath(const std::string& Path, PathSyntax Syntax);
std::int32_t MaxOf(std::int32_t a, std::int32_t b);
double UnsignedToDouble(std::int32_t Low, std::int32_t High);
// A fresh name in `Folder` (the temporary folder when ""), ending in "." + Extension, with
// no file left behind; "" when none can be made (a message through `ui` when the platform
// gives no temporary folder). Nothing exists at the returned name, but the folder may be
// shared: a caller must create the file with O_CREAT|O_EXCL|O_NOFOLLOW (mode 0600 for
// personal data), or write a temporary sibling and rename it onto the name, and must treat
// EEXIST as a failure, so that a link planted there in the meantime is never followed.
// Files of such names that the user owns and no process holds (HoldTemporary) are taken
// for the leftovers of killed runs and removed first: a caller holds the file it keeps.
std::string MakeTempFileName(const std::string& Folder, const std::string& Extension,
                             UserInterface& ui);
// Mount points of the drives of the type, "/" first then by path, each once, none below
// /proc or /sys: for kFixedDrive the local block-device file systems and ZFS (not
// removable disks, optical media or squashfs images), for kRamDrive tmpfs and ramfs.
// The settings fixed_drives / ram_drives, when set, replace the scan (colon-separated, in
// their own order; "" means none).
std::vector<std::string> GetDrivesOfType(std::int32_t DriveType);
// Depth-first, each folder's entries sorted by name, hidden ones included; `Pattern` ("*.*"
// when "") applies to folder names too. Links to files count as files; links to folders
// are not followed; what is neither file nor folder, and what vanishes meanwhile, is
// skipped. A missing folder gives an empty listing.
FileListing ListFiles(const std::string& Folder, const std::string& Pattern, bool IncludeFolders);
bool IsListEmpty(const FileListing& listing);
// Copies (or moves) one regular file with progress and, when Confirm, the two questions
// through `ui`, writing a private (0600) temporary sibling that is renamed into place. An
// existing folder as `Destination`, or one named with a final separator, takes the file
// under its own name. 0 only when the
// destination holds the whole source; otherwise an errno value (ECANCELED when the user
// declined a question or stopped the copy), with no temporary left and an existing
// destination untouched. A move that copied but could not remove the source reports the
// removal's error; the destination is then complete.
std::int32_t ShellCopyFile(const std::string& Source, const std::string& Destination,
                           const std::string& ProgressTitle, UserInterface& ui, bool Move,
                           bool Confirm);
// Why ShellCopyFile failed with `Error`, in words for the user; "" for success and for a
// question the user declined. A link of another user at the destination is refused
// (EPERM), never followed or replaced, and said to be so.
std::string CopyFailureReason(const std::string& Source, const std::string& Destination,
                              std::int32_t Error);

// Free bytes of the disk that holds `Folder`; 0 when the query fails.
double FreeDiskSpace(const std::string& Folder);
// The user's home folder ($HOME when absolute, else the password database's); "" for none.
std::string HomeFolder();
// The system's temporary folder ($TMPDIR, else /tmp; or the setting); "" when none.
std::string TempFolder();
// The folder of the loaded library (or the setting).
std::string LibraryFolder();
// The user's private fallback folder for files the shared folders cannot take, created 0700
// (an existing one of ours is closed to 0700); "" when it cannot be made private.
std::string PrivateStateFolder();
// The user's own folder inside the temporary folder ("twsupport-" + the user id), created
// 0700, never a link, closed to others when it was there before; a fresh one when another
// user holds that name. "" when none can be had.
std::string PrivateTempFolder();
// Marks a temporary file that this process has just created and now writes as in use: an
// advisory lock on its descriptor, held until the descriptor is closed, so that
// RemoveStaleTemporaries leaves it alone. False (errno kReplacedError) when a cleaner removed it
// before the lock was taken: make another.
bool HoldTemporary(int fd);
// Removes the leftovers of runs that were killed while writing: the entries of `Folder`
// whose names match `Pattern` (MatchesPattern) and that are regular files (never links)
// of the user which no live process holds (HoldTemporary). Failures are ignored.
void RemoveStaleTemporaries(const std::string& Folder, const std::string& Pattern);
// The same for the temporaries that WriteFileAtomically and ShellCopyFile leave beside
// `Target` when they are killed; both call it before they make one.
void RemoveStaleSiblings(const std::string& Target);
// `Folder` made (0700) or closed to 0700, when it is a folder of ours reached without a
// link of another user (fs::OpenFolder); "" otherwise, with the reason (beginning with the
// folder's path) in `why` when given.
std::string PrivateFolder(const std::string& Folder, std::string* why = nullptr);
// A fresh private folder (0700, ours, never a link) inside `Parent` for the files of one
// run, named kRunFolderPrefix + 8 hex digits; "" when none can be made there. `held` gets its
// descriptor, locked until RemoveRunFolder, so that the sweep of a later run (which removes
// what killed runs left in `Parent` first) leaves it alone.
inline constexpr const char* kRunFolderPrefix = ".run-";
std::string MakeRunFolder(const std::string& Parent, int& held);
// Removes a run's folder with the files in it, and lets its descriptor go.
void RemoveRunFolder(const std::string& Folder, int held);
// The outbox: the setting outbox_dir, else $XDG_STATE_HOME/Tarnwell/Outbox (else
// ~/.local/state/...), private as PrivateFolder makes it; "" when it cannot be.
std::string OutboxFolder(std::string* why = nullptr);
// Deletes a file; failures are ignored.
void DeleteFileQuiet(const std::string& Path);
// An existing regular file (a final link to one counts) whose name does not begin with ".".
bool IsOrdinaryFile(const std::string& Path);
// The platform's wildcard match of one name ("*", "?", "*.*" matches every name),
// without regard to ASCII case (in wildcard.cpp).
bool MatchesPattern(const std::string& Name, const std::string& Pattern);
// Names (not paths) of the entries of GetParentFolder(Pattern) (the current folder for a
// bare name) that match its last piece: files, folders and hidden entries alike, without
// "." and "..", sorted. A last piece without wildcards names exactly one entry.
std::vector<std::string> MatchingEntries(const std::string& Pattern);
// The sizes of the entries that MatchingEntries(Pattern) names, added up, each as
// GetFileSize measures it (so -1 for a folder or anything else that is no regular file).
double SizeOfMatches(const std::string& Pattern);
// True when at least one ordinary file (not a folder, not hidden) matches the name or
// pattern; wildcards count in the last piece only.
bool OrdinaryFileMatches(const std::string& Pattern);

// Reads a whole file of at most `limit` bytes, opened without blocking; false when it is
// missing, not a regular file, unreadable or longer (`content` is then unchanged).
bool ReadWholeFile(const std::string& Path, std::string& content, std::size_t limit);
// Reads at most `limit` bytes from the start of a regular file, opened without blocking;
// false when it is missing, not a regular file or unreadable (`content` is then unchanged).
bool ReadFileHead(const std::string& Path, std::string& content, std::size_t limit);
// Writes a whole file through a temporary sibling and a rename, created with `mode`; the
// old file stays untouched on failure.
struct FileInfo;
// `written`, when given, gets the device and inode of the file as written, for
// OpenWrittenFile; `held`, when given, gets its descriptor, left open (close it with
// CloseReadFile), which keeps that inode from being reused by another file meanwhile.
bool WriteFileAtomically(const std::string& Path, const std::string& content, unsigned mode,
                         FileInfo* written = nullptr, int* held = nullptr);
// Appends to a file, creating it with mode 0600; never follows a link at the last piece.
bool AppendToFile(const std::string& Path, const std::string& content);
// Creates `Path` as a new empty file of the user alone (0600), never through a link; 0, or
// an errno value: EEXIST when anything (a link too) stands at the name.
int CreateNewFile(const std::string& Path);

// Copies a regular file to a private (0600) temporary sibling of `Destination`, renamed
// into place; 0, or an errno value with nothing left behind.
std::int32_t CopyFileQuietly(const std::string& Source, const std::string& Destination);

// The save-file dialog through the host's user interface. `Filter` is a list of
// description and pattern texts, each followed by a character 0. Returns the chosen full
// path (with DefaultExtension added to a name typed without one) and sets FileTitle to its
// name part; "" and "" when the user cancels.
std::string ShowSaveDialog(UserInterface& ui, std::string& FileTitle,
                           const std::string& InitialFolder, const std::string& Filter,
                           std::int32_t Flags, const std::string& InitialFileName,
                           const std::string& DefaultExtension, const std::string& Title);

// The 1-based filter pair that holds the first text up to which "." + DefaultExtension
// occurs in the filter.
int PreselectedFilterPair(const std::string& Filter, const std::string& DefaultExtension);

// What the descriptor of an opened regular file says of it.
struct FileInfo {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modified = 0;  // seconds since the epoch
};
// Opens a regular file for reading (links followed) without blocking on a FIFO or a
// device, then turns the descriptor to blocking reads, and fills `info` from it. -1 when it
// cannot be opened (errno from the open) or is not a regular file (errno EINVAL).
int OpenRegularFile(const std::string& Path, FileInfo& info);
// The same for an entry that a pattern or a listing found in a folder that others may
// write to (a drive, an application-data folder): every piece of `Path` is walked from the
// descriptor of the folder before it, and a link is followed only when it belongs to the
// user or to root; the entry is opened with O_NOFOLLOW and checked with fstat on the
// descriptor returned, never by a second lookup. -1 with errno EACCES for a link of another
// user, EINVAL when the end is not a regular file.
int OpenFoundFile(const std::string& Path, FileInfo& info);
// OpenFoundFile for many files in turn, and `Inspect`, the same walk without opening the
// file for reading (false where OpenFoundFile would refuse it): the files of one folder
// share the walk to it, so that each costs an open and an fstat.
class FoundFiles {
public:
    FoundFiles() = default;
    ~FoundFiles();
    FoundFiles(const FoundFiles&) = delete;
    FoundFiles& operator=(const FoundFiles&) = delete;
    int Open(const std::string& Path, FileInfo& info);
    bool Inspect(const std::string& Path, FileInfo& info);

private:
    int Reach(const std::string& Path, FileInfo& info, bool read);
    std::string folder_;
    int folder_fd_ = -1;
    std::uint64_t folder_volume_ = 0;  // the held folder's, which its plain entries share
    std::uint64_t folder_index_ = 0;
    // Windows: the plain files of the held folder as one listing of it describes them (null:
    // not listed yet), and whether others can write the folder (-1: not asked yet).
    std::shared_ptr<const std::unordered_map<std::string, FileInfo>> listed_;
    int others_can_write_ = -1;
};
// Opens again a file that this process wrote (WriteFileAtomically's `written`, with its
// descriptor held), in a folder that others may write to: `Path` itself must not be a
// link and must still be that file (device and inode compared on the descriptor). -1 with
// errno kReplacedError when something else stands there now.
int OpenWrittenFile(const std::string& Path, const FileInfo& written, FileInfo& info);
// `info` of the regular file at `Path` (links followed); false when there is none.
bool InspectRegularFile(const std::string& Path, FileInfo& info);
// Closes a descriptor that was only read; there is nothing to report.
void CloseReadFile(int fd);
// Starts writing `length` bytes of `fd` from `offset` out to the disk, without waiting,
// so that a later fsync has little left to wait for. Only advice: nothing to report.
void StartWriteback(int fd, std::uint64_t offset, std::uint64_t length);
// Reads up to `length` bytes at `offset` without moving the descriptor's position, also while
// another thread writes through it; the count read, 0 at the end, -1 with errno set.
std::int64_t ReadAt(int fd, void* data, std::size_t length, std::uint64_t offset);
// Cuts or extends an open file to `size` bytes; false (errno set) when it cannot.
bool TruncateFile(int fd, std::uint64_t size);
// What the descriptor says of its file (FileInfo); false (errno set) when it cannot.
bool DescribeFile(int fd, FileInfo& info);
// A second descriptor of the same open file, which keeps its HoldTemporary lock when the
// first is closed; -1 (errno set) when none can be had.
int DuplicateDescriptor(int fd);
// Gives a file that this process created the permission bits `mode` whatever the umask. On
// Windows the file's ACL, given when it was created (the user's own for a mode without group
// and other bits), stays as it is.
void SetFileMode(int fd, unsigned mode);
// Makes a rename into the folder of `Path` durable; a failure only weakens that.
void SyncFolderOf(const std::string& Path);
// Moves a descriptor back to its start; false (errno set) when it cannot.
bool RewindFile(int fd);
// Moves a descriptor to `offset` bytes from its start; false (errno set) when it cannot.
bool SeekFile(int fd, std::int64_t offset);

enum class EntryKind { File, Folder, Link, Other };
struct FolderEntry {
    std::string name;
    EntryKind kind = EntryKind::Other;
};
// The entries of `Folder` without "." and "..", in the system's order; a link is a Link,
// never followed. False when the folder cannot be opened.
bool ReadFolderEntries(const std::string& Folder, std::vector<FolderEntry>& entries);
// A SHA-256 digest that grows as data comes (OpenSSL's libcrypto; BCrypt on Windows).
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256& other);
    Sha256& operator=(const Sha256& other);
    void Update(const void* data, std::size_t size);
    // The digest so far, lower-case hexadecimal; the state goes on.
    std::string Hex() const;
    bool ok() const { return ok_; }

private:
    struct Context;
    std::unique_ptr<Context> context_;
    bool ok_ = false;
};

// The SHA-256 of a regular file in lower-case hexadecimal; "" when it cannot be read whole.
std::string FileSha256(const std::string& Path);
// The same for the first `length` bytes of an open file, read where they stand (the
// descriptor's position is not moved); "" when they cannot all be read.
std::string FileStartSha256(int fd, std::uint64_t length);
// `Path` made absolute without a link, "." or ".." piece; "" when it cannot be resolved.
std::string RealPath(const std::string& Path);

}  // namespace twsupport::platform
