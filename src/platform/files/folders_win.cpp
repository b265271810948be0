// Special folders, the temporary, library and private folders, free space and the drive
// lists: the Windows side. Paths are UTF-8 with "\" between names.
#include <windows.h>

#include <cerrno>

#include "platform/files/files.h"
#include "platform/files/internal.h"
#include "platform/syscalls.h"
#include "twsupport/settings.h"

namespace twsupport::platform {
namespace {

// Without the separators at its end, but a drive's root keeps its own ("C:\").
std::string StripTrailingSeparators(std::string path) {
    // A lone separator survives because of the size test, and a three-character drive root stops
    // the loop, so "C:\a\\" becomes "C:\a" and "C:\\" becomes "C:\". An empty path comes back
    // empty.
    while (path.size() > 1 && fs::IsSeparator(path.back()) &&
           !(path.size() == 3 && path[1] == ':')) {
        path.pop_back();
    }
    return path;
}

std::string JoinWin(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    // The separator is added only when missing: "C:\" and "x" give "C:\x", not a doubled one.
    return fs::IsSeparator(folder.back()) ? folder + name : folder + "\\" + name;
}

std::string ShellFolder(sys::KnownFolderId id) {
    return StripTrailingSeparators(sys::KnownFolder(id));
}

// An environment value that names an absolute folder ("C:\…" or "\\server\…").
std::string AbsoluteEnv(const wchar_t* name) {
    // An environment value holds at most 32767 characters, so with its closing null it always fits
    // in this buffer.
    std::wstring value(32768, L'\0');
    const DWORD n = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
    // 0 means missing or empty. A count that reaches the buffer's size is the size needed, not a
    // length, and the buffer then holds no usable value.
    if (n == 0 || n >= value.size()) return "";
    value.resize(n);
    // The separator after the colon is required, because "C:temp" depends on the drive's current
    // folder. Searching backwards from position 0 tests the start of the value only.
    const bool absolute = (value.size() >= 3 && value[1] == L':' &&
                           (value[2] == L'\\' || value[2] == L'/')) ||
                          value.rfind(L"\\\\", 0) == 0;
    return absolute ? StripTrailingSeparators(sys::Narrow(value)) : "";
}

// The folder for the user's own files that stay on this computer (%LOCALAPPDATA%).
std::string LocalAppData() { return ShellFolder(sys::KnownFolderId::LocalAppData); }

bool IsFolder(const std::string& path, int& error) {
    const DWORD attributes = GetFileAttributesW(sys::Wide(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD why = GetLastError();
        // Every cause except a refused access is reported as ENOENT, so callers see just "closed
        // to you" or "not there".
        error = why == ERROR_ACCESS_DENIED ? EACCES : ENOENT;
        return false;
    }
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        error = ENOTDIR;
        return false;
    }
    error = 0;
    return true;
}

// Any object of the library: its address names the module that holds it.
const int kAnchor = 0;

}  // namespace

namespace fs {

std::vector<std::string> ScanDrives(std::int32_t DriveType) {
    const auto type = static_cast<UINT>(DriveType);
    std::vector<wchar_t> roots(256);
    for (;;) {
        const DWORD n = GetLogicalDriveStringsW(static_cast<DWORD>(roots.size()), roots.data());
        if (n == 0) return {};
        // On success the count leaves out the final null and is below the buffer's size. Otherwise
        // it is the size needed, and the loop asks again, since a drive may appear between two
        // calls.
        if (n < roots.size()) break;
        roots.resize(n + 1);
    }
    std::vector<std::string> out;
    // The buffer holds null-ended roots one after the other, with an empty one as the end mark.
    // For "C:\" the step is 3 + 1 characters, which lands on the next root.
    for (const wchar_t* root = roots.data(); *root; root += wcslen(root) + 1) {
        if (GetDriveTypeW(root) == type) out.push_back(sys::Narrow(root));
    }
    return out;
}

}  // namespace fs

std::string HomeFolder() {
    // The environment wins over the shell's answer, but only with an absolute path; anything else
    // falls through to the known folder.
    if (auto home = AbsoluteEnv(L"USERPROFILE"); !home.empty()) return home;
    return ShellFolder(sys::KnownFolderId::Profile);
}

namespace fs {

std::string TempFolderOrError(int& error) {
    std::string folder = CurrentSettings().temp_dir;
    if (folder.empty()) {
        wchar_t path[MAX_PATH + 1];
        const DWORD n = GetTempPathW(MAX_PATH + 1, path);
        // A count above MAX_PATH is the size that would be needed, so `path` holds no folder then.
        if (n == 0 || n > MAX_PATH) {
            error = ENOENT;
            return "";
        }
        folder = sys::Narrow(std::wstring(path, n));
    }
    // GetTempPathW does not check that its folder exists, and the one from the settings may be
    // gone too, so both pass through this test, which also fills `error`.
    if (!IsFolder(folder, error)) return "";
    return StripTrailingSeparators(folder);
}

}  // namespace fs

std::string TempFolder() {
    int error = 0;
    return fs::TempFolderOrError(error);
}

std::string GetSpecialFolder(std::int32_t FolderID) {
    const auto settings = CurrentSettings();
    if (FolderID == kAppDataFolder) {
        // A folder from the settings is returned exactly as written, while the system's loses its
        // trailing separators.
        if (!settings.user_appdata.empty()) return settings.user_appdata;
        return ShellFolder(sys::KnownFolderId::RoamingAppData);
    }
    if (FolderID == kCommonAppDataFolder) {
        if (!settings.common_appdata.empty()) return settings.common_appdata;
        return ShellFolder(sys::KnownFolderId::ProgramData);
    }
    return "";
}

double FreeDiskSpace(const std::string& Folder) {
    ULARGE_INTEGER available{};
    // This asks for the bytes open to the calling user, which a disk quota can make fewer than the
    // free bytes of the drive. A failed query is answered with 0, like a full disk.
    if (Folder.empty() ||
        !GetDiskFreeSpaceExW(sys::Wide(Folder).c_str(), &available, nullptr, nullptr)) {
        return 0;
    }
    return static_cast<double>(available.QuadPart);
}

std::string LibraryFolder() {
    const auto settings = CurrentSettings();
    if (!settings.library_dir.empty()) return settings.library_dir;
    HMODULE module = nullptr;
    // The address of kAnchor finds the module that contains this code, which may be a DLL and not
    // the program that loaded it. The reference count is left alone, so no FreeLibrary is owed.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&kAnchor), &module)) {
        return "";
    }
    std::wstring file(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(module, file.data(), static_cast<DWORD>(file.size()));
        if (n == 0) return "";
        // A name that does not fit is cut and the count equals the buffer's size, so only a
        // smaller count proves a whole name. Otherwise the buffer doubles, 260 to 520 and so on.
        if (n < file.size()) {
            file.resize(n);
            break;
        }
        file.resize(file.size() * 2);
    }
    const auto slash = file.find_last_of(L"\\/");
    if (slash == std::wstring::npos) return "";
    // The separator is kept in the cut so that a library in a drive's root gives "C:\" and not
    // "C:"; deeper folders lose it in the strip.
    return StripTrailingSeparators(sys::Narrow(file.substr(0, slash + 1)));
}

std::string PrivateStateFolder() {
    std::string folder = CurrentSettings().state_dir;
    if (folder.empty()) {
        const std::string local = LocalAppData();
        if (local.empty()) return "";
        folder = JoinWin(local, "Tarnwell\\Support File");
    }
    // The settings' folder and the default one both go through PrivateFolder, which makes missing
    // levels and returns "" unless the folder is the user's own and could be closed to others.
    return PrivateFolder(folder);
}

std::string OutboxFolder(std::string* why) {
    std::string folder = CurrentSettings().outbox_dir;
    if (folder.empty()) {
        const std::string local = LocalAppData();
        if (local.empty()) return "";
        folder = JoinWin(local, "Tarnwell\\Outbox");
    }
    return PrivateFolder(StripTrailingSeparators(folder), why);
}

}  // namespace twsupport::platform
