// The copy with progress and questions that stands in for the shell's file operation.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/files/files.h"
#include "platform/files/internal.h"
#include "platform/syscalls.h"
#include "twsupport/user_interface.h"

namespace twsupport::platform {
namespace {

using fs::LastError;

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// An existing folder as destination (or one named with a final separator) takes the
// file under its own name.
std::string TargetOf(const std::string& Source, const std::string& Destination) {
    struct stat dst {};
    if (fs::IsSeparator(Destination.back()) ||
        (::stat(Destination.c_str(), &dst) == 0 && S_ISDIR(dst.st_mode))) {
        return fs::Join(Destination, GetFileName(Source));
    }
    return Destination;
}

// A link that another user put at the destination: neither followed nor replaced (in a
// shared folder with the sticky bit the rename could not replace it anyway).
bool IsForeignLink(const struct stat& st) { return S_ISLNK(st.st_mode) && st.st_uid != ::geteuid(); }

}  // namespace

std::int32_t ShellCopyFile(const std::string& Source, const std::string& Destination,
                           const std::string& ProgressTitle, UserInterface& ui, bool Move,
                           bool Confirm) {
    if (Source.empty() || Destination.empty()) return EINVAL;
    // Without blocking: a FIFO must be refused, not waited on.
    const fs::Descriptor source{sys::Open(Source.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY)};
    if (source.fd < 0) return LastError();
    struct stat src {};
    if (::fstat(source.fd, &src) != 0) return LastError();
    if (S_ISDIR(src.st_mode)) return EISDIR;
    if (!S_ISREG(src.st_mode)) return EINVAL;

    const std::string destination = TargetOf(Source, Destination);
    struct stat dst {};

    const std::string folder = fs::ContainingFolder(destination);
    struct stat fst {};
    if (::stat(folder.c_str(), &fst) != 0) {
        if (errno != ENOENT) return LastError();
        if (Confirm && !ui.ConfirmCreateFolder(folder)) return ECANCELED;
        if (const int e = fs::MakeFolders(folder, 0777, false); e != 0) return e;
    } else if (!S_ISDIR(fst.st_mode)) {
        return ENOTDIR;
    }

    struct stat existing {};
    if (::lstat(destination.c_str(), &existing) == 0) {
        // A file onto itself is refused, as the shell refuses it: the caller asked for a
        // second file and would be told it has one. The file stays as it is.
        if (::stat(destination.c_str(), &dst) == 0 && SameFile(src, dst)) return EEXIST;
        if (S_ISDIR(existing.st_mode)) return EISDIR;
        if (IsForeignLink(existing)) return EPERM;
        if (Confirm && !ui.ConfirmReplace(destination)) return ECANCELED;
    }

    if (Move) {
        struct stat link {};
        if (::lstat(Source.c_str(), &link) == 0 && S_ISREG(link.st_mode) &&
            sys::Rename(Source.c_str(), destination.c_str()) == 0) {
            fs::SyncFolderOf(destination);
            return 0;
        }
        // Another file system (or a link as source): copy, then remove the source.
    }

    ui.BeginProgress(ProgressTitle);
    const int result = fs::CopyInto(source.fd, static_cast<std::uint64_t>(src.st_size), destination,
                                [&ui](std::uint64_t done, std::uint64_t total) {
                                    return ui.UpdateProgress(done, total);
                                });
    ui.EndProgress();
    if (result != 0) return result;
    if (Move && sys::Unlink(Source.c_str()) != 0) return LastError();
    return 0;
}

std::string CopyFailureReason(const std::string& Source, const std::string& Destination,
                              std::int32_t Error) {
    if (Error == 0 || Error == ECANCELED || Destination.empty()) return "";
    const std::string destination = TargetOf(Source, Destination);
    struct stat st {};
    if (::lstat(destination.c_str(), &st) == 0 && IsForeignLink(st)) {
        return destination + " is a link that belongs to another user, which is never followed or replaced";
    }
    if (Error == EEXIST) return "the support file cannot be saved onto itself";
    if (Source.empty() || (Error == ENOENT && ::stat(Source.c_str(), &st) != 0)) {
        return "there is no support file to save";
    }
    if (::stat(Source.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        return Source + " is a folder, not a support file";
    }
    if (Error == ENOENT) {
        // The file itself was never there: its folder is missing, or takes no new files.
        const std::string parent = GetParentFolder(destination);
        const std::string folder = parent.empty() ? std::string(".") : parent;
        std::string why = "the folder ";
        why.append(folder);
        if (::stat(folder.c_str(), &st) != 0) return why.append(" does not exist");
        if (S_ISDIR(st.st_mode)) {
            return why.append(" takes no new files (").append(std::strerror(Error)).append(")");
        }
    }
    return std::strerror(Error);
}

}  // namespace twsupport::platform
