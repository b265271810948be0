// Interim versions of the file-system services this branch needs, until the full services
// land; removed then.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/file_services.h"
#include "platform/syscalls.h"
#include "twsupport/settings.h"

namespace twsupport::platform {
namespace {

// A variable set to "" counts as unset. The XDG value is returned as it is, while `fallback` is
// joined to HOME.
std::string HomeBased(const char* xdg, const char* fallback) {
    if (const char* v = std::getenv(xdg); v && *v) return v;
    if (const char* h = std::getenv("HOME"); h && *h) return std::string(h) + "/" + fallback;
    return "";
}

}  // namespace

std::string GetSpecialFolder(std::int32_t FolderID) {
    const Settings s = CurrentSettings();
    if (FolderID == CSIDL_APPDATA) {
        return !s.user_appdata.empty() ? s.user_appdata : HomeBased("XDG_DATA_HOME", ".local/share");
    }
    if (FolderID == CSIDL_COMMON_APPDATA) return !s.common_appdata.empty() ? s.common_appdata : "/var/lib";
    return "";
}

// Class 0 keeps everything, 2 keeps ASCII letters and digits, and any other class replaces every
// byte. With class 2 and "_", "a-b" becomes "a_b"; a two-byte UTF-8 character becomes two
// replacements.
std::string FilterChars(const std::string& Text, std::int32_t CharClass,
                        const std::string& Replacement) {
    std::string out;
    for (char c : Text) {
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (CharClass == 0 || (CharClass == 2 && alnum)) {
            out += c;
        } else {
            out += Replacement;
        }
    }
    return out;
}

bool CreatePath(const std::string& Path) {
    if (Path.empty()) return false;
    std::string partial;
    std::size_t pos = 0;
    while (pos != std::string::npos) {
        // Searching from pos + 1 skips a leading slash: "/a/b" makes "/a", then, once find gives
        // npos, the whole "/a/b".
        pos = Path.find('/', pos + 1);
        partial = Path.substr(0, pos);
        if (partial.empty()) continue;
        if (::mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    // mkdir also reports EEXIST for a plain file of that name, so this check decides whether a
    // directory is there.
    struct stat st{};
    return ::stat(Path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// -1 stands for a missing path or anything but a regular file, which keeps it apart from an empty
// file's 0.
double GetFileSize(const std::string& Path) {
    struct stat st{};
    if (::stat(Path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return static_cast<double>(st.st_size);
}

std::string LibraryFolder() {
    const Settings s = CurrentSettings();
    return s.library_dir;
}

std::string PrivateStateFolder() {
    const Settings s = CurrentSettings();
    // The subfolder is added only to the fallback; a configured state_dir is used as it stands.
    std::string dir = !s.state_dir.empty()
                          ? s.state_dir
                          : HomeBased("XDG_STATE_HOME", ".local/state") + "/Tarnwell/Support File";
    if (!CreatePath(dir)) return "";
    (void)::chmod(dir.c_str(), 0700);
    return dir;
}

bool IsOrdinaryFile(const std::string& Path) {
    struct stat st{};
    if (::stat(Path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const auto slash = Path.find_last_of('/');
    const std::string name = slash == std::string::npos ? Path : Path.substr(slash + 1);
    return !name.empty() && name[0] != '.';
}

bool ReadWholeFile(const std::string& Path, std::string& content, std::size_t limit) {
    // O_NONBLOCK keeps the open from waiting on a FIFO without a writer; fstat then turns away all
    // but regular files.
    const int fd = sys::Open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        sys::Close(fd);
        return false;
    }
    std::string out;
    char buffer[8192];
    for (;;) {
        const ssize_t n = sys::Read(fd, buffer, sizeof buffer);
        if (n < 0) {
            sys::Close(fd);
            return false;
        }
        if (n == 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
        // Checked after the append, so exactly `limit` bytes still pass. `content` is assigned
        // only after a full read and keeps its old value on failure.
        if (out.size() > limit) {
            sys::Close(fd);
            return false;
        }
    }
    sys::Close(fd);
    content = std::move(out);
    return true;
}

bool WriteFileAtomically(const std::string& Path, const std::string& content, unsigned mode) {
    // The temporary file sits beside the target, so the rename stays within one directory and
    // replaces the old file in one step.
    const std::string temp = Path + ".tmp" + std::to_string(::getpid());
    const int fd = sys::Open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                             static_cast<mode_t>(mode));
    if (fd < 0) return false;
    // The data is synced before the rename, so that a crash does not leave the final name on
    // unwritten content.
    const bool ok = sys::WriteAll(fd, content.data(), content.size()) >= 0 && sys::Fsync(fd) == 0;
    // Close comes first so that the descriptor is released even after a failed write; the rename
    // runs only when everything before it succeeded.
    if (sys::Close(fd) != 0 || !ok || sys::Rename(temp.c_str(), Path.c_str()) != 0) {
        (void)sys::Unlink(temp.c_str());
        return false;
    }
    return true;
}

}  // namespace twsupport::platform
