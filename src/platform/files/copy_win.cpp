// The copy with progress and questions on Windows: the project's own copy, not the shell's
// SHFileOperationW/IFileOperation, so that the host's UserInterface asks the same questions
// and shows the same progress as on POSIX (and a test can answer them), the private sibling
// and the rename into place keep the destination whole, and a link at the destination is
// judged by the same rule.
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

std::string TargetOf(const std::string& Source, const std::string& Destination) {
    if (fs::IsSeparator(Destination.back()) || fs::FactsOfEntry(Destination, true).folder) {
        return fs::Join(Destination, GetFileName(Source));
    }
    return Destination;
}

// A link (symbolic link, junction) that another user put at the destination: neither
// followed nor replaced.
bool IsForeignLink(const fs::EntryFacts& entry) { return entry.exists && entry.link && !entry.ours; }

}  // namespace

std::int32_t ShellCopyFile(const std::string& Source, const std::string& Destination,
                           const std::string& ProgressTitle, UserInterface& ui, bool Move, bool Confirm) {
    if (Source.empty() || Destination.empty()) return EINVAL;
    const fs::EntryFacts src = fs::FactsOfEntry(Source, true);
    if (!src.exists) return src.error;
    if (src.folder) return EISDIR;
    if (!src.regular) return EINVAL;
    const fs::Descriptor source{sys::Open(Source.c_str(), O_RDONLY)};
    if (source.fd < 0) return LastError();

    const std::string destination = TargetOf(Source, Destination);
    const std::string folder = fs::ContainingFolder(destination);
    const fs::EntryFacts place = fs::FactsOfEntry(folder, true);
    if (!place.exists) {
        if (place.error != ENOENT) return place.error;
        if (Confirm && !ui.ConfirmCreateFolder(folder)) return ECANCELED;
        if (const int e = fs::MakeFolders(folder, 0777, false); e != 0) return e;
    } else if (!place.folder) {
        return ENOTDIR;
    }

    const fs::EntryFacts existing = fs::FactsOfEntry(destination, false);
    if (existing.exists) {
        // A file onto itself is refused, as the shell refuses it.
        const fs::EntryFacts dst = fs::FactsOfEntry(destination, true);
        if (dst.exists && dst.volume == src.volume && dst.index == src.index) return EEXIST;
        if (existing.folder && !existing.link) return EISDIR;
        if (IsForeignLink(existing)) return EPERM;
        if (Confirm && !ui.ConfirmReplace(destination)) return ECANCELED;
    }

    if (Move && fs::FactsOfEntry(Source, false).regular && sys::Rename(Source.c_str(), destination.c_str()) == 0) {
        return 0;
    }

    ui.BeginProgress(ProgressTitle);
    const int result = fs::CopyInto(source.fd, src.size, destination, [&ui](std::uint64_t done, std::uint64_t total) {
        return ui.UpdateProgress(done, total);
    });
    ui.EndProgress();
    if (result != 0) return result;
    if (Move && sys::Unlink(Source.c_str()) != 0) return LastError();
    return 0;
}

std::string CopyFailureReason(const std::string& Source, const std::string& Destination, std::int32_t Error) {
    if (Error == 0 || Error == ECANCELED || Destination.empty()) return "";
    const std::string destination = TargetOf(Source, Destination);
    if (IsForeignLink(fs::FactsOfEntry(destination, false))) {
        return destination + " is a link that belongs to another user, which is never followed or replaced";
    }
    if (Error == EEXIST) return "the support file cannot be saved onto itself";
    const fs::EntryFacts src = Source.empty() ? fs::EntryFacts{} : fs::FactsOfEntry(Source, true);
    if (Source.empty() || (Error == ENOENT && !src.exists)) return "there is no support file to save";
    if (src.folder) return Source + " is a folder, not a support file";
    if (Error == ENOENT) {
        const std::string parent = GetParentFolder(destination);
        const std::string folder = parent.empty() ? std::string(".") : parent;
        std::string why = "the folder ";
        why.append(folder);
        const fs::EntryFacts place = fs::FactsOfEntry(folder, true);
        if (!place.exists) return why.append(" does not exist");
        if (place.folder) return why.append(" takes no new files (").append(std::strerror(Error)).append(")");
    }
    return std::strerror(Error);
}

}  // namespace twsupport::platform
