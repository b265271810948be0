#pragma once

// The system calls that the platform services make, behind one seam so that a test can
// make the Nth call of a kind fail with an errno of its choice.

#include <sys/types.h>

#include <cstddef>
#include <functional>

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

}  // namespace twsupport::platform::sys
