// Files: sizes, tests, enumerations, the recursive listing, temporary names, and the
// whole-file reads and writes of the platform layer.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <vector>
#include <cstdlib>

#include "platform/files/files.h"
#include "platform/files/internal.h"
#include "platform/syscalls.h"
#include "twsupport/settings.h"
#include "twsupport/user_interface.h"

namespace twsupport::platform {
namespace {

bool IsStaleTemporary(int dir_fd, const char* name) {
    const int fd = ::openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    struct stat now {};
    // A live writer holds its lock; the name must still be this very file when we unlink.
    const bool stale = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
                       ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
                       ::fstatat(dir_fd, name, &now, AT_SYMLINK_NOFOLLOW) == 0 &&
                       now.st_dev == st.st_dev && now.st_ino == st.st_ino;
    if (stale) (void)::unlinkat(dir_fd, name, 0);
    ::close(fd);
    return stale;
}

bool HasWildcards(const std::string& piece) {
    return piece.find_first_of("*?") != std::string::npos;
}

bool IsDotOrDotDot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// The folder that a name or pattern lives in: the current folder for a bare name.
std::string FolderOfPattern(const std::string& Pattern) {
    if (Pattern.find_first_of("/\\") == std::string::npos) return ".";
    const auto parent = GetParentFolder(Pattern);
    return parent.empty() ? "/" : parent;
}

struct Entry {
    std::string name;
    bool folder;
};

// The entries of an open folder that match `Pattern`, sorted by name: folders (never
// through a link), regular files and links to regular files. What vanishes while we look,
// and what is neither file nor folder (FIFOs, sockets, devices), is left out. Takes `fd`.
std::vector<Entry> ReadFolder(int fd, const std::string& Pattern) {
    std::vector<Entry> entries;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return entries;
    }
    while (const dirent* de = ::readdir(dir)) {
        if (IsDotOrDotDot(de->d_name) || !MatchesPattern(de->d_name, Pattern)) continue;
        struct stat st {};
        if (::fstatat(::dirfd(dir), de->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISLNK(st.st_mode)) {
            if (::fstatat(::dirfd(dir), de->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
        }
        if (S_ISDIR(st.st_mode) || S_ISREG(st.st_mode)) {
            entries.push_back({de->d_name, S_ISDIR(st.st_mode)});
        }
    }
    ::closedir(dir);
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.name < b.name; });
    return entries;
}

struct FolderId {
    dev_t dev;
    ino_t ino;
    bool operator==(const FolderId&) const = default;
};

// Lists the folder open as `fd` (its path `folder` ends with a separator). `ancestors`
// stops a walk that a bind mount has looped back onto itself.
void ListLevel(int fd, const std::string& folder, const std::string& Pattern,
               bool IncludeFolders, FileListing& out, std::vector<FolderId>& ancestors) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return;
    }
    const FolderId id{st.st_dev, st.st_ino};
    if (std::find(ancestors.begin(), ancestors.end(), id) != ancestors.end()) {
        ::close(fd);
        return;
    }
    // The enumeration is closed before the walk goes down, so depth costs no descriptors.
    const auto entries = ReadFolder(fd, Pattern);
    ancestors.push_back(id);
    for (const auto& e : entries) {
        const std::string path = folder + e.name;
        if (!e.folder) {
            out.push_back(path);
            continue;
        }
        if (IncludeFolders) out.push_back(path);
        const int sub = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub >= 0) ListLevel(sub, path + "/", Pattern, IncludeFolders, out, ancestors);
    }
    ancestors.pop_back();
}

// Names of the entries of `folder` that match `piece` and pass `keep`, sorted.
template <typename Keep>
std::vector<std::string> EnumerateMatches(const std::string& folder, const std::string& piece,
                                          Keep keep, bool first_only) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return names;
    while (const dirent* de = ::readdir(dir)) {
        if (IsDotOrDotDot(de->d_name) || !MatchesPattern(de->d_name, piece)) continue;
        if (!keep(::dirfd(dir), de->d_name)) continue;
        names.emplace_back(de->d_name);
        if (first_only) break;
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

namespace fs {

std::string RandomHex() {
    std::uint32_t value = 0;
    if (::getrandom(&value, sizeof value, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof value)) {
        static std::atomic<std::uint32_t> counter{0};
        const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
        value = static_cast<std::uint32_t>(now) ^ (static_cast<std::uint32_t>(::getpid()) << 16) ^
                (counter.fetch_add(1) * 2654435761u);
    }
    char text[9];
    std::snprintf(text, sizeof text, "%08X", value);
    return text;
}

bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

void SyncFolderOf(const std::string& path) {
    const int fd = ::open(ContainingFolder(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
}

}  // namespace fs

bool HoldTemporary(int fd) {
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    struct stat st {};
    if (rc != 0 || ::fstat(fd, &st) != 0) return false;
    if (st.st_nlink == 0) {
        errno = ESTALE;
        return false;
    }
    return true;
}

void RemoveStaleTemporaries(const std::string& Folder, const std::string& Pattern) {
    (void)EnumerateMatches(Folder, Pattern, IsStaleTemporary, false);
}

double GetFileSize(const std::string& Path) {
    struct stat st {};
    if (Path.empty() || ::stat(Path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return static_cast<double>(st.st_size);
}

void DeleteFileQuiet(const std::string& Path) {
    if (!Path.empty()) (void)sys::Unlink(Path.c_str());
}

bool IsOrdinaryFile(const std::string& Path) {
    const std::string name = GetFileName(Path);
    if (name.empty() || name[0] == '.') return false;
    struct stat st {};
    return ::stat(Path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::vector<std::string> MatchingEntries(const std::string& Pattern) {
    const std::string piece = GetFileName(Pattern);
    if (piece.empty()) return {};
    const std::string folder = FolderOfPattern(Pattern);
    if (!HasWildcards(piece)) {
        // A plain name is that one entry: names on this platform differ by case.
        struct stat st {};
        if (::lstat(fs::Join(folder, piece).c_str(), &st) != 0) return {};
        return {piece};
    }
    return EnumerateMatches(folder, piece, [](int, const char*) { return true; }, false);
}

double SizeOfMatches(const std::string& Pattern) {
    const std::string piece = GetFileName(Pattern);
    if (piece.empty()) return 0;
    const std::string folder = FolderOfPattern(Pattern);
    if (!HasWildcards(piece)) {
        const std::string path = fs::Join(folder, piece);
        struct stat st {};
        return ::lstat(path.c_str(), &st) != 0 ? 0 : GetFileSize(path);
    }
    // Unsorted, and each entry looked up from the folder's descriptor, not its whole path.
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return 0;
    std::vector<std::string> names;
    while (const dirent* de = ::readdir(dir)) {
        if (!IsDotOrDotDot(de->d_name) && MatchesPattern(de->d_name, piece)) {
            names.emplace_back(de->d_name);
        }
    }
    const int fd = ::dirfd(dir);
    std::vector<double> sizes(names.size());
    SpreadOverThreads(names.size(), [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            struct stat st {};
            sizes[i] = ::fstatat(fd, names[i].c_str(), &st, 0) == 0 && S_ISREG(st.st_mode)
                           ? static_cast<double>(st.st_size)
                           : -1;
        }
    });
    ::closedir(dir);
    double sum = 0;
    for (const double size : sizes) sum += size;
    return sum;
}

bool OrdinaryFileMatches(const std::string& Pattern) {
    const std::string piece = GetFileName(Pattern);
    if (piece.empty()) return false;
    if (!HasWildcards(piece)) return IsOrdinaryFile(Pattern);
    const auto ordinary = [](int dir_fd, const char* name) {
        struct stat st {};
        return name[0] != '.' && ::fstatat(dir_fd, name, &st, 0) == 0 && S_ISREG(st.st_mode);
    };
    return !EnumerateMatches(FolderOfPattern(Pattern), piece, ordinary, true).empty();
}

FileListing ListFiles(const std::string& Folder, const std::string& Pattern, bool IncludeFolders) {
    FileListing out;
    if (Folder.empty()) return out;
    const std::string folder = fs::IsSeparator(Folder.back()) ? Folder : Folder + "/";
    const std::string pattern = Pattern.empty() ? "*.*" : Pattern;
    // The folder asked for may itself be a link; links below it are not followed.
    const int fd = ::open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return out;
    std::vector<FolderId> ancestors;
    ListLevel(fd, folder, pattern, IncludeFolders, out, ancestors);
    return out;
}

namespace {

void Describe(const struct stat& st, FileInfo& info) {
    info.device = static_cast<std::uint64_t>(st.st_dev);
    info.inode = static_cast<std::uint64_t>(st.st_ino);
    info.size = static_cast<std::uint64_t>(st.st_size);
    info.modified = static_cast<std::int64_t>(st.st_mtime);
}

}  // namespace

bool AppendToFile(const std::string& Path, const std::string& content) {
    const int fd = sys::Open(Path.c_str(),
                             O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY,
                             0600);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ok = ok && sys::WriteAll(fd, content.data(), content.size()) >= 0;
    ok = (sys::Close(fd) == 0) && ok;
    return ok;
}

int OpenRegularFile(const std::string& Path, FileInfo& info) {
    const int fd = sys::Open(Path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    Describe(st, info);
    return fd;
}

namespace {

// Links a found entry may be reached through: the user's own and root's.
bool TrustedOwner(uid_t owner) { return owner == ::geteuid() || owner == 0; }

// Adds the pieces of `path` to `pending`, whose last element is walked next.
void PushPieces(const std::string& path, std::vector<std::string>& pending) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        std::string piece = path.substr(start, end - start);
        if (!piece.empty() && piece != ".") pieces.push_back(std::move(piece));
        start = end + 1;
    }
    pending.insert(pending.end(), pieces.rbegin(), pieces.rend());
}

int OpenWalkStart(bool absolute) {
    return ::open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// Ends a failed walk: closes what is open, keeps errno, returns -1.
int WalkFailed(int dir, int fd, int error) {
    if (fd >= 0) ::close(fd);
    if (dir >= 0) ::close(dir);
    errno = error;
    return -1;
}

}  // namespace

namespace {

// MakeFolder is Folder that creates the missing pieces on its way (fs::OpenFolder).
enum class WalkFor { Read, Inspect, Folder, MakeFolder };

// Opens the last piece of a walk in `dir`, which stays open: the file's descriptor, or 0
// for Inspect; -1 with errno ELOOP when it is a link, which the walk then follows.
int OpenLast(int dir, const std::string& piece, FileInfo& info, WalkFor walk) {
    if (walk == WalkFor::Inspect) {
        // What an O_PATH open and its fstat would tell, in one call: the entry itself.
        struct stat st {};
        if (::fstatat(dir, piece.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return -1;
        if (S_ISLNK(st.st_mode)) return WalkFailed(-1, -1, ELOOP);
        if (!S_ISREG(st.st_mode)) return WalkFailed(-1, -1, EINVAL);
        Describe(st, info);
        return 0;
    }
    const int how = walk == WalkFor::Read ? O_RDONLY | O_NONBLOCK | O_NOCTTY : O_PATH;
    const int fd = ::openat(dir, piece.c_str(), how | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0) return WalkFailed(-1, fd, errno);
    if (S_ISLNK(st.st_mode)) return WalkFailed(-1, fd, ELOOP);  // O_PATH opens the link itself
    if (!S_ISREG(st.st_mode)) return WalkFailed(-1, fd, EINVAL);
    Describe(st, info);
    // Of the flags that F_SETFL changes, only O_NONBLOCK was given: reads block again.
    (void)::fcntl(fd, F_SETFL, 0);
    return fd;
}

// The walk of OpenFoundFile from `dir` (which it takes over) through the pieces in
// `pending`, last one first. Inspect only looks at the entry (O_PATH), which opens
// nothing that could block and reads nothing; Folder returns the folder reached.
int WalkFrom(int dir, std::vector<std::string> pending, FileInfo& info, WalkFor walk,
             mode_t make_mode = 0) {
    constexpr int kMostLinks = 40;
    const bool folder = walk == WalkFor::Folder || walk == WalkFor::MakeFolder;
    int links = 0;
    // Each piece is looked up once from the folder reached so far; a link is read from
    // the descriptor whose owner was checked, so nothing can be swapped in between.
    while (!pending.empty()) {
        const std::string piece = std::move(pending.back());
        pending.pop_back();
        if (pending.empty() && !folder) {
            const int fd = OpenLast(dir, piece, info, walk);
            if (fd >= 0) {
                ::close(dir);
                return fd;
            }
            if (errno != ELOOP) return WalkFailed(dir, -1, errno);
        }
        int fd = ::openat(dir, piece.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT && walk == WalkFor::MakeFolder && piece != "..") {
            // Made here, on the descriptor walked to, with its mode whatever the umask.
            if (sys::Mkdirat(dir, piece.c_str(), make_mode) == 0) {
                const int made = ::openat(dir, piece.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (made >= 0) {
                    (void)::fchmod(made, make_mode);
                    ::close(made);
                }
            } else if (errno != EEXIST) {
                return WalkFailed(dir, -1, errno);
            }
            fd = ::openat(dir, piece.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        }
        if (fd < 0) return WalkFailed(dir, -1, errno);
        struct stat st {};
        if (::fstat(fd, &st) != 0) return WalkFailed(dir, fd, errno);
        if (S_ISDIR(st.st_mode)) {
            ::close(dir);
            dir = fd;
            continue;
        }
        if (!S_ISLNK(st.st_mode)) return WalkFailed(dir, fd, ENOTDIR);
        if (!TrustedOwner(st.st_uid)) return WalkFailed(dir, fd, EACCES);
        if (++links > kMostLinks) return WalkFailed(dir, fd, ELOOP);
        std::string target(PATH_MAX, '\0');
        const ssize_t n = ::readlinkat(fd, "", target.data(), target.size());
        if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) {
            return WalkFailed(dir, fd, n < 0 ? errno : ENAMETOOLONG);
        }
        ::close(fd);
        target.resize(static_cast<std::size_t>(n));
        if (target[0] == '/') {
            ::close(dir);
            dir = OpenWalkStart(true);
            if (dir < 0) return -1;
        }
        // A link to "." or "folder/" names no file.
        if (!folder && pending.empty() &&
            (target.back() == '/' || GetFileName(target) == ".")) {
            return WalkFailed(dir, -1, EINVAL);
        }
        PushPieces(target, pending);
    }
    if (folder) return dir;
    return WalkFailed(dir, -1, EINVAL);  // the path names a folder
}

int WalkFound(const std::string& Path, FileInfo& info, WalkFor walk) {
    if (Path.empty()) return WalkFailed(-1, -1, ENOENT);
    std::vector<std::string> pending;
    PushPieces(Path, pending);
    const int dir = OpenWalkStart(Path[0] == '/');
    if (dir < 0) return -1;
    return WalkFrom(dir, std::move(pending), info, walk);
}

}  // namespace

int OpenFoundFile(const std::string& Path, FileInfo& info) { return WalkFound(Path, info, WalkFor::Read); }

namespace fs {

int OpenFolder(const std::string& path, mode_t mode) {
    if (path.empty()) return WalkFailed(-1, -1, ENOENT);
    std::vector<std::string> pending;
    PushPieces(path, pending);
    const int start = OpenWalkStart(path[0] == '/');
    if (start < 0) return -1;
    FileInfo unused;
    const int dir = WalkFrom(start, std::move(pending), unused, WalkFor::MakeFolder, mode);
    if (dir < 0) return -1;
    // The walk ends on an O_PATH descriptor, which cannot change the folder's mode.
    const int fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int error = errno;
    ::close(dir);
    errno = error;
    return fd;
}

}  // namespace fs

FoundFiles::~FoundFiles() {
    if (folder_fd_ >= 0) ::close(folder_fd_);
}

int FoundFiles::Open(const std::string& Path, FileInfo& info) { return Reach(Path, info, true); }

bool FoundFiles::Inspect(const std::string& Path, FileInfo& info) { return Reach(Path, info, false) == 0; }

// The folder's descriptor was reached by the same safe walk; holding it also keeps a
// folder renamed or replaced meanwhile from redirecting the files after the first.
int FoundFiles::Reach(const std::string& Path, FileInfo& info, bool read) {
    const auto how = read ? WalkFor::Read : WalkFor::Inspect;
    const auto slash = Path.rfind('/');
    const std::string leaf = slash == std::string::npos ? Path : Path.substr(slash + 1);
    if (leaf.empty() || leaf == "." || leaf == "..") return WalkFound(Path, info, how);
    const std::string folder =
        slash == std::string::npos ? "." : slash == 0 ? "/" : Path.substr(0, slash);
    if (folder_fd_ < 0 || folder != folder_) {
        if (folder_fd_ >= 0) ::close(folder_fd_);
        folder_fd_ = -1;
        folder_.clear();
        FileInfo unused;
        const int fd = WalkFound(folder, unused, WalkFor::Folder);
        if (fd < 0) return -1;
        folder_fd_ = fd;
        folder_ = folder;
    }
    const int fd = OpenLast(folder_fd_, leaf, info, how);
    if (fd >= 0 || errno != ELOOP) return fd;
    // A link: followed as the walk follows one.
    const int dir = ::fcntl(folder_fd_, F_DUPFD_CLOEXEC, 0);
    if (dir < 0) return -1;
    return WalkFrom(dir, {leaf}, info, how);
}

int OpenWrittenFile(const std::string& Path, const FileInfo& written, FileInfo& info) {
    const int fd =
        sys::Open(Path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uint64_t>(st.st_dev) != written.device ||
        static_cast<std::uint64_t>(st.st_ino) != written.inode) {
        ::close(fd);
        errno = ESTALE;
        return -1;
    }
    Describe(st, info);
    return fd;
}

bool InspectRegularFile(const std::string& Path, FileInfo& info) {
    struct stat st {};
    if (::stat(Path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    Describe(st, info);
    return true;
}

void CloseReadFile(int fd) {
    if (fd >= 0) (void)::close(fd);
}

void StartWriteback(int fd, std::uint64_t offset, std::uint64_t length) {
#if defined(__linux__)
    (void)::sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(length),
                            SYNC_FILE_RANGE_WRITE);
#else
    (void)fd;
    (void)offset;
    (void)length;
#endif
}

bool RewindFile(int fd) { return ::lseek(fd, 0, SEEK_SET) == 0; }

bool SeekFile(int fd, std::int64_t offset) {
    return offset >= 0 && ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) == offset;
}

bool ReadFolderEntries(const std::string& Folder, std::vector<FolderEntry>& entries) {
    DIR* dir = ::opendir(Folder.c_str());
    if (dir == nullptr) return false;
    while (const dirent* entry = ::readdir(dir)) {
        if (IsDotOrDotDot(entry->d_name)) continue;
        unsigned char type = entry->d_type;
        if (type == DT_UNKNOWN) {
            struct stat st {};
            if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            type = S_ISDIR(st.st_mode) ? DT_DIR
                   : S_ISREG(st.st_mode) ? DT_REG
                   : S_ISLNK(st.st_mode) ? DT_LNK
                                         : DT_FIFO;
        }
        const EntryKind kind = type == DT_DIR   ? EntryKind::Folder
                               : type == DT_REG ? EntryKind::File
                               : type == DT_LNK ? EntryKind::Link
                                                : EntryKind::Other;
        entries.push_back({entry->d_name, kind});
    }
    ::closedir(dir);
    return true;
}

std::string RealPath(const std::string& Path) {
    char* real = ::realpath(Path.c_str(), nullptr);
    if (real == nullptr) return "";
    std::string out = real;
    std::free(real);
    return out;
}

bool TruncateFile(int fd, std::uint64_t size) { return ::ftruncate(fd, static_cast<off_t>(size)) == 0; }

bool DescribeFile(int fd, FileInfo& info) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    Describe(st, info);
    return true;
}

int DuplicateDescriptor(int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); }

void SetFileMode(int fd, unsigned mode) { (void)::fchmod(fd, static_cast<mode_t>(mode & 07777u)); }

void SyncFolderOf(const std::string& Path) { fs::SyncFolderOf(Path); }

std::int64_t ReadAt(int fd, void* data, std::size_t length, std::uint64_t offset) {
    ssize_t n;
    do {
        n = ::pread(fd, data, length, static_cast<off_t>(offset));
    } while (n < 0 && errno == EINTR);
    return n;
}

}  // namespace twsupport::platform
