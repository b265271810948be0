#pragma once

// The system calls that the platform services make, behind one seam so that a test can
// make the Nth call of a kind fail with an errno of its choice.

#include <sys/types.h>

#include <cstddef>
#include <functional>
#if defined(_WIN32)
#include <fcntl.h>

#include <string>

// The POSIX flags that callers give Open: the Windows side honours them (a final reparse
// point is not followed, a folder is asked for) or has nothing to do for them (descriptors
// are never inherited, a disk file never blocks).
#ifndef O_NOFOLLOW
#define O_NOFOLLOW 0x01000000
#endif
#ifndef O_DIRECTORY
#define O_DIRECTORY 0x02000000
#endif
#ifndef O_CLOEXEC
#define O_CLOEXEC 0
#endif
#ifndef O_NONBLOCK
#define O_NONBLOCK 0
#endif
#ifndef O_NOCTTY
#define O_NOCTTY 0
#endif
#endif

namespace twsupport::platform::sys {

enum class Call { Open, Read, Write, Close, Rename, Unlink, Mkdir, Fsync, Count };

int Open(const char* path, int flags, mode_t mode = 0);
ssize_t Read(int fd, void* buffer, std::size_t size);
// Writes everything or fails (-1); retries short writes and EINTR.
ssize_t WriteAll(int fd, const void* buffer, std::size_t size);
int Close(int fd);
int Rename(const char* from, const char* to);
int Unlink(const char* path);
int Mkdir(const char* path, mode_t mode);
// Counts as Mkdir for injected failures.
int Mkdirat(int dir, const char* name, mode_t mode);
int Fsync(int fd);
// The file system copies from `in` to `out` without the bytes passing through the process:
// CloneFile shares all of `in`'s blocks (a reflink), CopyRange copies up to `size` bytes
// from and to the given offsets, advancing them. Both fail with EXDEV, EOPNOTSUPP, EINVAL
// or ENOSYS where the file system cannot; an injected Read or Write failure counts for them.
int CloneFile(int out, int in);
ssize_t CopyRange(int in, off_t* in_offset, int out, off_t* out_offset, std::size_t size);

// Test hook: the `nth` call (1-based, counted from now) of `call` fails with `error`.
void InjectFailure(Call call, int nth, int error);
void ClearInjectedFailures();
// Test hook: runs after each Rename that succeeded, with its destination, so that a test
// can change the file system at that very moment; an empty function removes it.
void SetRenameHook(std::function<void(const char* to)> hook);

// For the sides of the seam: true when the call is one that a test made fail (errno is then
// set), and the rename hook's run.
bool Injected(Call call);
void AfterRename(const char* to);

#if defined(_WIN32)
// Paths and texts are UTF-8 at the seam and UTF-16 for the wide calls; "" for a text that is
// not valid UTF-8 (or UTF-16).
std::wstring Wide(const std::string& utf8);
std::string Narrow(const std::wstring& utf16);
// The absolute, extended-length ("\\?\") form of a path, with "\" separators, so that the
// wide calls take paths beyond MAX_PATH; "" when it cannot be made.
std::wstring LongPath(const std::string& utf8);
// The shell's folders that the platform services use.
enum class KnownFolderId { Profile, LocalAppData, RoamingAppData, ProgramData };
// Where the shell says `id` is (SHGetKnownFolderPath), UTF-8; "" when it says nothing.
std::string KnownFolder(KnownFolderId id);
// The errno value that the shared code expects for a GetLastError() value.
int ErrnoOf(unsigned long error);
// Sets errno from GetLastError() and returns -1.
int FailWithLastError();
// Security attributes that give the user alone (and the system) access, inherited by what is
// created inside a folder: the analogue of mode 0700/0600. Null when they cannot be made.
void* PrivateSecurity();
#endif

}  // namespace twsupport::platform::sys
