// The private folders of the user: the temporary one and those the settings name, the
// same on every system on the ownership and access services of each system's side.
#include <cerrno>
#include <cstring>

#include "platform/files/files.h"
#include "platform/files/internal.h"

namespace twsupport::platform {

std::string PrivateTempFolder() {
    int error = 0;
    const std::string temp = fs::TempFolderOrError(error);
    const std::string user = fs::UserTag();
    if (temp.empty() || user.empty()) return "";
    const std::string name = fs::Join(temp, "twsupport-" + user);
    if (fs::ClaimPrivateFolder(name, false)) return name;
    // Someone else holds the usual name: a fresh one of our own instead.
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::string other = name + "-" + fs::RandomHex();
        if (fs::ClaimPrivateFolder(other, true)) return other;
        if (errno != EEXIST) break;
    }
    return "";
}

std::string PrivateFolder(const std::string& folder, std::string* why) {
    const auto refuse = [&](const std::string& reason) {
        if (why) *why = folder + " " + reason;
        return std::string();
    };
    if (folder.empty()) return refuse("is no folder");
    // Private means ours and closed to others, also when it was there before: reached
    // without another user's link, then checked and closed on one descriptor, so that
    // nothing swapped in between is changed instead.
    const int fd = fs::OpenFolder(folder, 0700);
    if (fd < 0) {
        const int error = errno;
        return refuse(error == EACCES ? "cannot be used: it is reached through a link of another user, or is closed to you"
                                      : std::string("cannot be used: ") + std::strerror(error));
    }
    const bool theirs = fs::BelongsToOther(fd);
    const bool ours = !theirs && fs::MakeOwnPrivate(fd);
    CloseReadFile(fd);
    if (theirs) return refuse("belongs to another user");
    return ours ? folder : refuse("cannot be closed to other users");
}

}  // namespace twsupport::platform
