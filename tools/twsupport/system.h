#pragma once

// What the command line needs of the operating system beyond the library: its console,
// Ctrl-C, and the few files it makes itself. Each system has its own system_*.cpp.

#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>

namespace twsupport::cli {

// std::filesystem paths from and to the UTF-8 that the program speaks: libstdc++ reads a
// narrow path in its own encoding on Windows, whatever the process's code page.
inline std::filesystem::path PathOf(std::string_view utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}
inline std::string TextOf(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// The exit status of a run that Ctrl-C ended, as the shells say of it (128 + SIGINT).
inline constexpr int kExitInterrupted = 130;

// Sets the process up before anything is written: past a file-size limit a write fails
// (EFBIG) instead of the process dying; standard output and error carry bytes unchanged;
// Ctrl-C ends the program with kExitInterrupted until a verb takes it as its cancel; on
// POSIX the local time zone, when TZ does not name one, is read once instead of at every
// use, and large blocks of memory go back to the system when freed.
void PrepareProcess();
// Ctrl-C (and a request to end) sets a flag that the progress events turn into a cancel.
// With `second_ends`, a second Ctrl-C ends the program at once with kExitInterrupted, so
// that a stalled connection never traps the user.
void InstallInterruptHandler(bool second_ends = false);
bool Interrupted();

// `when` on the local clock, and its offset from UTC in seconds when `utc_offset` is given.
std::tm LocalTime(std::time_t when, long* utc_offset = nullptr);

// Creates `path` as a new empty file (0600 on POSIX; the folder's ACL on Windows, until the
// library's save replaces it with a private one), never through a link; 0, or an errno
// value (EEXIST when anything stands at the name).
int CreateNewFile(const std::string& path);
// Makes the folder `path` (0700 on POSIX); 0, or an errno value (EEXIST when it is there).
int MakePrivateFolder(const std::string& path);
// Removes `path` when it is an empty regular file (not a link) of the user (on Windows the
// folder's ACL decides whose); what it is otherwise stays.
void RemoveOwnEmptyFile(const std::string& path);

// Where the component looks for the user's and all users' application data when the
// settings name no folder, as the user knows them.
std::string UserDataFolder();
std::string CommonDataFolder();
// The settings files, as the help names them.
std::string SettingsPlaces();

}  // namespace twsupport::cli
