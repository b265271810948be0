// Special folders, the temporary, library and private folders, folder creation, free space
// and the drive lists.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/files/files.h"
#include "platform/files/internal.h"
#include "platform/syscalls.h"
#include "twsupport/settings.h"

namespace twsupport::platform {
namespace {

bool IsFolder(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// An environment value that names an absolute folder (relative ones are ignored, as the
// XDG base-directory rules ask).
std::string AbsoluteEnv(const char* name) {
    const char* v = std::getenv(name);
    return (v && v[0] == '/') ? std::string(v) : std::string();
}

// The XDG folder named by `env`, else home + `fallback`; "" without a home.
std::string XdgFolder(const char* env, const char* fallback) {
    if (auto v = AbsoluteEnv(env); !v.empty()) return v;
    const auto home = HomeFolder();
    return home.empty() ? "" : fs::Join(home, fallback);
}

std::string StripTrailingSeparators(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

}  // namespace

std::string HomeFolder() {
    if (auto home = AbsoluteEnv("HOME"); !home.empty()) return home;
    if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/') {
        return pw->pw_dir;
    }
    return "";
}

namespace fs {

std::string TempFolderOrError(int& error) {
    const auto settings = CurrentSettings();
    std::string folder = settings.temp_dir;
    if (folder.empty()) {
        const char* env = std::getenv("TMPDIR");
        folder = (env && env[0]) ? env : "/tmp";
    }
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) {
        error = errno;
        return "";
    }
    if (!S_ISDIR(st.st_mode)) {
        error = ENOTDIR;
        return "";
    }
    error = 0;
    return StripTrailingSeparators(folder);
}

}  // namespace fs

namespace {

// Any object of the library: dladdr names the file that holds it.
const int kAnchor = 0;

std::string MountPointUnescaped(const std::string& field) {
    // /proc/self/mountinfo writes space, tab, line feed and backslash as \ooo.
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string oct = field.substr(i + 1, 3);
            if (std::all_of(oct.begin(), oct.end(),
                                               [](char c) { return c >= '0' && c <= '7'; })) {
                out += static_cast<char>(std::stoi(oct, nullptr, 8));
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

// File systems on block devices that are not fixed disks: optical media and the read-only
// images of snaps.
bool IsRemovableKind(const std::string& fstype) {
    return fstype == "iso9660" || fstype == "udf" || fstype == "squashfs";
}

// A stick or card that the kernel marks removable (the flag sits on the whole disk, one
// level above a partition).
bool IsRemovableDevice(const std::string& devno) {
    const std::string base = "/sys/dev/block/" + devno;
    for (const char* flag : {"/removable", "/../removable"}) {
        std::ifstream in(base + flag);
        char c = 0;
        if (in >> c) return c == '1';
    }
    return false;
}

bool IsBelow(const std::string& path, const std::string& folder) {
    return path.compare(0, folder.size(), folder) == 0 &&
           (path.size() == folder.size() || path[folder.size()] == '/');
}

}  // namespace

namespace fs {

std::vector<std::string> ScanDrives(std::int32_t DriveType) {
    std::vector<std::string> out;
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line)) {
        // id parent major:minor root mount-point options [optional...] - fstype source super
        std::istringstream fields(line);
        std::string id, parent, devno, root, mount, options, word;
        if (!(fields >> id >> parent >> devno >> root >> mount >> options)) continue;
        while (fields >> word && word != "-") {
        }
        std::string fstype, source;
        if (word != "-" || !(fields >> fstype >> source)) continue;
        bool take = false;
        if (DriveType == kFixedDrive) {
            // ZFS names its pool, not a device.
            take = (source.rfind("/dev/", 0) == 0 || fstype == "zfs") &&
                   !IsRemovableKind(fstype) && !IsRemovableDevice(devno);
        } else if (DriveType == kRamDrive) {
            take = fstype == "tmpfs" || fstype == "ramfs";
        }
        if (!take) continue;
        mount = MountPointUnescaped(mount);
        // The kernel's own trees hold no drives, even where a tmpfs stands in them.
        if (IsBelow(mount, "/proc") || IsBelow(mount, "/sys")) continue;
        // Bind mounts of single files (a container's /etc/hosts) are no drives.
        if (IsFolder(mount)) out.push_back(mount);
    }
    std::sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) {
        if (a == "/" || b == "/") return a == "/" && b != "/";
        return a < b;
    });
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

}  // namespace fs

std::string GetSpecialFolder(std::int32_t FolderID) {
    const auto settings = CurrentSettings();
    if (FolderID == kAppDataFolder) {
        if (!settings.user_appdata.empty()) return settings.user_appdata;
        return XdgFolder("XDG_DATA_HOME", ".local/share");
    }
    if (FolderID == kCommonAppDataFolder) {
        return settings.common_appdata.empty() ? "/var/lib" : settings.common_appdata;
    }
    return "";
}

namespace fs {

int MakeFolders(const std::string& path, mode_t mode, bool exact) {
    if (path.empty()) return ENOENT;
    std::string normal = path;
    std::replace(normal.begin(), normal.end(), '\\', '/');
    std::string prefix = normal[0] == '/' ? "/" : "";
    std::size_t pos = 0;
    while (pos < normal.size()) {
        auto end = normal.find('/', pos);
        if (end == std::string::npos) end = normal.size();
        const std::string name = normal.substr(pos, end - pos);
        pos = end + 1;
        if (name.empty() || name == ".") continue;
        prefix = Join(prefix, name);
        if (sys::Mkdir(prefix.c_str(), mode) == 0) {
            if (!exact) continue;
            const int fd = ::open(prefix.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            const bool fixed = fd >= 0 && ::fchmod(fd, mode) == 0;
            const int error = errno;
            if (fd >= 0) ::close(fd);
            if (!fixed) return error != 0 ? error : EIO;
            continue;
        }
        const int error = errno;
        // An existing folder (or a link to one) is what we want; anything else at that
        // name, or any other failure, stops the walk.
        struct stat st {};
        if (::stat(prefix.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode)) continue;
            return ENOTDIR;
        }
        return error;
    }
    return IsFolder(normal) ? 0 : ENOENT;
}

}  // namespace fs

bool OthersCannotWrite(const std::string& Base, const std::string& Below) {
    int dir = ::open(Base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return false;
    std::size_t pos = 0;
    bool trusted = true;
    while (trusted && pos <= Below.size()) {
        auto end = Below.find('/', pos);
        if (end == std::string::npos) end = Below.size();
        const std::string name = Below.substr(pos, end - pos);
        pos = end + 1;
        if (name.empty() || name == ".") continue;
        const int next = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(dir);
        dir = next;
        struct stat st {};
        // A level that another user owns or may write (sticky or not: a new file can be
        // planted either way) lets them choose what stands below it.
        trusted = dir >= 0 && ::fstat(dir, &st) == 0 &&
                  (st.st_uid == ::geteuid() || st.st_uid == 0) && (st.st_mode & 022) == 0;
    }
    if (dir >= 0) ::close(dir);
    return trusted;
}

double FreeDiskSpace(const std::string& Folder) {
    struct statvfs vfs {};
    if (Folder.empty() || ::statvfs(Folder.c_str(), &vfs) != 0) return 0;
    return static_cast<double>(vfs.f_bavail) * static_cast<double>(vfs.f_frsize);
}

std::string TempFolder() {
    int error = 0;
    return fs::TempFolderOrError(error);
}

std::string LibraryFolder() {
    const auto settings = CurrentSettings();
    if (!settings.library_dir.empty()) return settings.library_dir;
    Dl_info info{};
    if (::dladdr(&kAnchor, &info) == 0 || !info.dli_fname) return "";
    std::string file = info.dli_fname;
    // For the main program the loader reports argv[0], which may be relative.
    if (file.empty() || (file[0] != '/' && file == program_invocation_name)) {
        file = "/proc/self/exe";
    }
    char resolved[PATH_MAX];
    if (!::realpath(file.c_str(), resolved)) return "";
    return fs::ContainingFolder(resolved);
}

namespace fs {

bool MakeOwnPrivate(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
    return (st.st_mode & 077) == 0 || ::fchmod(fd, 0700) == 0;
}

bool BelongsToOther(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && st.st_uid != ::geteuid();
}

bool ClaimPrivateFolder(const std::string& folder, bool fresh_only) {
    if (sys::Mkdir(folder.c_str(), 0700) != 0 && (fresh_only || errno != EEXIST)) return false;
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ours = MakeOwnPrivate(fd);
    ::close(fd);
    return ours;
}

std::string UserTag() { return std::to_string(::geteuid()); }

}  // namespace fs

namespace {

// Removes the files of the folder open as `fd` (a run's folder holds no folders).
void EmptyFolder(int fd) {
    const int listing = ::dup(fd);
    if (listing < 0) return;
    DIR* dir = ::fdopendir(listing);
    if (dir == nullptr) {
        ::close(listing);
        return;
    }
    std::vector<std::string> names;
    while (const dirent* de = ::readdir(dir)) {
        const std::string name = de->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    for (const auto& name : names) (void)::unlinkat(fd, name.c_str(), 0);
}

// A run folder of ours that no live run holds is what a killed run left: it goes.
void RemoveIfStaleRunFolder(int parent_fd, const char* name) {
    const int fd = ::openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        EmptyFolder(fd);
        (void)::unlinkat(parent_fd, name, AT_REMOVEDIR);
    }
    ::close(fd);
}

void SweepRunFolders(const std::string& parent) {
    const int parent_fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent_fd < 0) return;
    const int listing = ::dup(parent_fd);
    DIR* dir = listing < 0 ? nullptr : ::fdopendir(listing);
    if (dir == nullptr) {
        if (listing >= 0) ::close(listing);
        ::close(parent_fd);
        return;
    }
    const std::string prefix = kRunFolderPrefix;
    std::vector<std::string> names;
    while (const dirent* de = ::readdir(dir)) {
        const std::string name = de->d_name;
        if (name.size() == prefix.size() + 8 && name.compare(0, prefix.size(), prefix) == 0) {
            names.push_back(name);
        }
    }
    ::closedir(dir);
    for (const auto& name : names) RemoveIfStaleRunFolder(parent_fd, name.c_str());
    ::close(parent_fd);
}

}  // namespace

std::string MakeRunFolder(const std::string& Parent, int& held) {
    held = -1;
    if (Parent.empty()) return "";
    SweepRunFolders(Parent);
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::string folder = fs::Join(Parent, kRunFolderPrefix + fs::RandomHex());
        if (sys::Mkdir(folder.c_str(), 0700) != 0) {
            if (errno == EEXIST) continue;
            return "";
        }
        // Checked and locked on one descriptor: whatever stands at the name later, this
        // folder is the one we made, closed to others whatever the umask.
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            if (errno == ENOENT) continue;  // another run's sweep took it before the lock
            return "";
        }
        if (!fs::MakeOwnPrivate(fd)) {
            ::close(fd);
            return "";
        }
        if (!HoldTemporary(fd)) {
            const int error = errno;
            ::close(fd);
            if (error == ESTALE) continue;
            return "";
        }
        held = fd;
        return folder;
    }
    return "";
}

void RemoveRunFolder(const std::string& Folder, int held) {
    if (held >= 0) EmptyFolder(held);
    if (!Folder.empty()) (void)::rmdir(Folder.c_str());
    if (held >= 0) ::close(held);
}

std::string PrivateStateFolder() {
    const auto settings = CurrentSettings();
    std::string folder = settings.state_dir;
    if (folder.empty()) {
        const auto state = XdgFolder("XDG_STATE_HOME", ".local/state");
        if (state.empty()) return "";
        folder = fs::Join(state, "Tarnwell/Support File");
    }
    return PrivateFolder(folder);
}

std::string OutboxFolder(std::string* why) {
    const auto settings = CurrentSettings();
    std::string folder = settings.outbox_dir;
    if (folder.empty()) {
        const auto state = XdgFolder("XDG_STATE_HOME", ".local/state");
        if (state.empty()) return "";
        folder = fs::Join(state, "Tarnwell/Outbox");
    }
    return PrivateFolder(StripTrailingSeparators(folder), why);
}

}  // namespace twsupport::platform
