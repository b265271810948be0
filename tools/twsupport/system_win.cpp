#include "system.h"

#include "path_pattern.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <shlobj.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

namespace twsupport::cli {
namespace {

std::atomic<bool> g_interrupted{false};
std::atomic<bool> g_second_ends{false};

// Runs on a thread of its own that the console starts for the event.
BOOL WINAPI OnControl(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    if (g_interrupted.exchange(true) && g_second_ends.load()) {
        // As a second SIGINT ends the program where it stands.
        TerminateProcess(GetCurrentProcess(), kExitInterrupted);
    }
    return TRUE;
}

std::wstring Wide(const std::string& text) {
    if (text.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                      static_cast<int>(text.size()), nullptr, 0);
    if (n <= 0) return {};
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                        wide.data(), n);
    return wide;
}

std::string Narrow(const wchar_t* wide) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return {};
    std::string text(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), n, nullptr, nullptr);
    text.resize(static_cast<std::size_t>(n) - 1);
    return text;
}

int ErrnoOf(DWORD error) {
    switch (error) {
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS: return EEXIST;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME: return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION: return EACCES;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return ENOSPC;
        case ERROR_WRITE_PROTECT: return EROFS;
        default: return EIO;
    }
}

std::string KnownFolder(REFKNOWNFOLDERID id, const char* otherwise) {
    PWSTR path = nullptr;
    std::string folder;
    if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path))) folder = Narrow(path);
    CoTaskMemFree(path);
    return folder.empty() ? otherwise : folder;
}

}  // namespace

void PrepareProcess() {
    // The C runtime's text mode would turn "\n" into CR LF and stop at 0x1A: what goes to a
    // pipe or file is the bytes themselves, and a console gets characters (WriteConsoleW).
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

void InstallInterruptHandler(bool second_ends) {
    if (second_ends) g_second_ends = true;
    SetConsoleCtrlHandler(OnControl, TRUE);
}

bool Interrupted() {
    return g_interrupted.load();
}

std::tm LocalTime(std::time_t when, long* utc_offset) {
    std::tm local{};
    if (localtime_s(&local, &when) != 0) {
        const std::time_t epoch = 0;
        gmtime_s(&local, &epoch);
        if (utc_offset) *utc_offset = 0;
        return local;
    }
    if (utc_offset) {
        // The local fields read as UTC differ from `when` by the offset that applied then.
        std::tm copy = local;
        const std::time_t as_utc = _mkgmtime(&copy);
        *utc_offset = as_utc == static_cast<std::time_t>(-1) ? 0 : static_cast<long>(as_utc - when);
    }
    return local;
}

int CreateNewFile(const std::string& path) {
    const std::wstring wide = Wide(path);
    if (wide.empty()) return ENOENT;
    // CREATE_NEW fails on anything at the name, a symbolic link or junction among them.
    const HANDLE h = CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return ErrnoOf(GetLastError());
    return CloseHandle(h) ? 0 : EIO;
}

int MakePrivateFolder(const std::string& path) {
    const std::wstring wide = Wide(path);
    if (wide.empty()) return ENOENT;
    return CreateDirectoryW(wide.c_str(), nullptr) ? 0 : ErrnoOf(GetLastError());
}

void RemoveOwnEmptyFile(const std::string& path) {
    const std::wstring wide = Wide(path);
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (wide.empty() || !GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data)) return;
    const DWORD kinds = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
    if ((data.dwFileAttributes & kinds) == 0 && data.nFileSizeHigh == 0 && data.nFileSizeLow == 0) {
        DeleteFileW(wide.c_str());
    }
}

std::string UserDataFolder() {
    return KnownFolder(FOLDERID_RoamingAppData, "%APPDATA%");
}

std::string CommonDataFolder() {
    return KnownFolder(FOLDERID_ProgramData, "%ProgramData%");
}

std::string SettingsPlaces() {
    return "%ProgramData%\\Tarnwell\\twsupport.conf, %APPDATA%\\Tarnwell\\twsupport.conf";
}

PatternRule SystemPatternRule() {
    return PatternRule{false, true};
}

}  // namespace twsupport::cli
