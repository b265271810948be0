// Temporary names and siblings, and the whole-file reads and writes through them: the same
// on every system, on the descriptor services of each system's side.
#include <fcntl.h>

#include <cerrno>

#include "platform/files/files.h"
#include "platform/files/internal.h"
#include "platform/syscalls.h"
#include "twsupport/settings.h"
#include "twsupport/user_interface.h"

namespace twsupport::platform {
namespace {

constexpr int kNameAttempts = 100;
constexpr std::size_t kSiblingNameLimit = 200;

bool HasWildcards(const std::string& piece) {
    return piece.find_first_of("*?") != std::string::npos;
}

}  // namespace

namespace fs {

int CreateTempSibling(const std::string& target, mode_t mode, std::string& temp_path) {
    // What killed runs left beside the target goes first.
    RemoveStaleSiblings(target);
    // Keep the sibling's name inside the file system's name limit.
    const std::string name = GetFileName(target).substr(0, kSiblingNameLimit);
    const std::string folder = ContainingFolder(target);
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        temp_path = Join(folder, "." + name + "." + RandomHex() + ".tmp");
        const int fd = sys::Open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return -1;
        }
        if (HoldTemporary(fd)) return fd;
        const int error = errno;
        CloseReadFile(fd);
        // A cleaner took it in the moment before the lock: another name. Any other failure
        // is the answer, and the file made goes.
        if (error == kReplacedError) continue;
        (void)sys::Unlink(temp_path.c_str());
        errno = error;
        return -1;
    }
    errno = EEXIST;
    return -1;
}

int CloseAndRename(int fd, const std::string& temp_path, const std::string& target) {
    // A second descriptor keeps the lock over the close, so that no cleaner takes the file
    // for a leftover before it has its name.
    const int lock = DuplicateDescriptor(fd);
    int error = sys::Close(fd) == 0 ? 0 : LastError();
    if (error == 0 && sys::Rename(temp_path.c_str(), target.c_str()) != 0) error = LastError();
    if (lock >= 0) CloseReadFile(lock);
    return error;
}

}  // namespace fs

void RemoveStaleSiblings(const std::string& Target) {
    const std::string name = GetFileName(Target).substr(0, kSiblingNameLimit);
    if (name.empty() || HasWildcards(name)) return;
    RemoveStaleTemporaries(fs::ContainingFolder(Target), "." + name + ".????????.tmp");
}

std::string MakeTempFileName(const std::string& Folder, const std::string& Extension,
                             UserInterface& ui) {
    const auto settings = CurrentSettings();
    std::string folder = Folder;
    if (folder.empty()) {
        int error = 0;
        folder = fs::TempFolderOrError(error);
        if (folder.empty()) {
            ui.ShowMessage("Error getting a temporary file name :" + std::to_string(error),
                           settings.app_title, MessageIcon::Critical, MessageButtons::OK);
            return "";
        }
    }
    // The title, upper case, without spaces; only name-safe characters reach the name.
    std::string prefix;
    for (char c : settings.app_title) {
        const bool safe = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (safe && prefix.size() < 3) {
            prefix += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
        }
    }
    // Archives of runs that were killed before they kept or removed theirs: a live run
    // holds its own (HoldTemporary) as long as it has it.
    RemoveStaleTemporaries(folder, prefix + "????????." + Extension);
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        const std::string stem = fs::Join(folder, prefix + fs::RandomHex());
        const std::string reserved = stem + ".TMP";
        const int fd =
            sys::Open(reserved.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return "";
        }
        sys::Close(fd);
        (void)sys::Unlink(reserved.c_str());
        const std::string name = stem + "." + Extension;
        // Callers create the name exclusively, so anything already there (an empty file,
        // a planted link) makes us pick another.
        if (fs::Exists(name)) continue;
        return name;
    }
    return "";
}

bool ReadWholeFile(const std::string& Path, std::string& content, std::size_t limit) {
    FileInfo info;
    const int fd = OpenRegularFile(Path, info);
    if (fd < 0) return false;
    if (info.size > limit) {
        sys::Close(fd);
        return false;
    }
    std::string data;
    data.reserve(static_cast<std::size_t>(info.size));
    char buffer[65536];
    bool ok = true;
    for (;;) {
        const auto n = sys::Read(fd, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0 || data.size() + static_cast<std::size_t>(n) > limit) {
            ok = false;
            break;
        }
        data.append(buffer, static_cast<std::size_t>(n));
    }
    sys::Close(fd);
    if (ok) content = std::move(data);
    return ok;
}

bool WriteFileAtomically(const std::string& Path, const std::string& content, unsigned mode,
                         FileInfo* written, int* held) {
    if (Path.empty() || fs::IsSeparator(Path.back())) return false;
    std::string temp;
    const int fd = fs::CreateTempSibling(Path, static_cast<mode_t>(mode), temp);
    if (fd < 0) return false;
    bool ok = sys::WriteAll(fd, content.data(), content.size()) >= 0;
    ok = ok && sys::Fsync(fd) == 0;
    if (ok && written) ok = DescribeFile(fd, *written);
    if (held) {
        ok = ok && sys::Rename(temp.c_str(), Path.c_str()) == 0;
    } else if (!ok) {
        (void)sys::Close(fd);
    } else {
        ok = fs::CloseAndRename(fd, temp, Path) == 0;
    }
    if (!ok) {
        if (held) CloseReadFile(fd);
        (void)sys::Unlink(temp.c_str());
        return false;
    }
    if (held) *held = fd;
    fs::SyncFolderOf(Path);
    return true;
}

}  // namespace twsupport::platform
