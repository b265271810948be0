#include "system.h"

#include <fcntl.h>
#include <io.h>
#include <direct.h>
#include <sys/stat.h>
#include <windows.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "path_pattern.h"

namespace twsupport::cli {
namespace {

std::atomic<bool> g_interrupted{false};
std::atomic<bool> g_cancels{false};
std::atomic<bool> g_second_ends{false};

// Runs on a thread of its own that the console starts for the event.
BOOL WINAPI OnControl(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    // Where no verb takes it as a cancel (a question on the console), Ctrl-C ends the
    // program as SIGINT's default does, with its status: the system's own end of the
    // program would tell a script that it succeeded (Wine exits 0).
    if (!g_cancels.load()) TerminateProcess(GetCurrentProcess(), kExitInterrupted);
    if (g_interrupted.exchange(true) && g_second_ends.load()) {
        // As a second SIGINT ends the program where it stands.
        TerminateProcess(GetCurrentProcess(), kExitInterrupted);
    }
    return TRUE;
}

}  // namespace

void PrepareProcess() {
    // The C runtime's text mode would turn "\n" into CR LF and stop at 0x1A: what goes to a
    // pipe or file is the bytes themselves, and a console gets characters (WriteConsoleW).
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    SetConsoleCtrlHandler(OnControl, TRUE);
}

void InstallInterruptHandler(bool second_ends) {
    if (second_ends) g_second_ends = true;
    g_cancels = true;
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

// The program's manifest makes UTF-8 its code page, so the C runtime's and the ...A calls
// take the UTF-8 names as they are.

int CreateNewFile(const std::string& path) {
    // _O_EXCL (CREATE_NEW) fails on anything at the name, a symbolic link or junction too.
    const int fd = _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                         _S_IREAD | _S_IWRITE);
    if (fd < 0) return errno;
    return _close(fd) == 0 ? 0 : errno;
}

int MakePrivateFolder(const std::string& path) {
    return _mkdir(path.c_str()) == 0 ? 0 : errno;
}

void RemoveOwnEmptyFile(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return;
    const DWORD kinds = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
    if ((data.dwFileAttributes & kinds) == 0 && data.nFileSizeHigh == 0 && data.nFileSizeLow == 0) {
        DeleteFileA(path.c_str());
    }
}

std::string UserDataFolder() {
    const char* folder = std::getenv("APPDATA");
    return folder && *folder ? folder : "%APPDATA%";
}

std::string CommonDataFolder() {
    const char* folder = std::getenv("ProgramData");
    return folder && *folder ? folder : "%ProgramData%";
}

std::string SettingsPlaces() {
    return "%ProgramData%\\Tarnwell\\twsupport.conf, %APPDATA%\\Tarnwell\\twsupport.conf";
}

PatternRule SystemPatternRule() {
    return PatternRule{false, true};
}

}  // namespace twsupport::cli
