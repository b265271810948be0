/*
 * Passes the seam's file operations on to the Linux system calls. Each function first asks
 * Injected, and a failure that a test armed comes back as -1 with errno set, as a real one would.
 * Open, Read, WriteAll and CopyRange also repeat a call that a signal interrupted, so their
 * callers need not handle EINTR.
 */
#include "platform/syscalls.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace twsupport::platform::sys {

int Open(const char* path, int flags, mode_t mode) {
    if (Injected(Call::Open)) return -1;
    int fd;
    do {
        fd = ::open(path, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

ssize_t Read(int fd, void* buffer, std::size_t size) {
    if (Injected(Call::Read)) return -1;
    ssize_t n;
    do {
        // Only EINTR is retried: a short read goes back as it is, and 0 means the end of the file.
        n = ::read(fd, buffer, size);
    } while (n < 0 && errno == EINTR);
    return n;
}

ssize_t WriteAll(int fd, const void* buffer, std::size_t size) {
    // Asked once per WriteAll, so a test counts whole buffers and not the separate write calls
    // below.
    if (Injected(Call::Write)) return -1;
    const char* p = static_cast<const char*>(buffer);
    std::size_t left = size;
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(size);
}

int Close(int fd) {
    // The descriptor is really closed even when the failure is injected, so a test does not leak
    // it.
    if (Injected(Call::Close)) {
        ::close(fd);
        return -1;
    }
    // Not repeated on EINTR: Linux has already freed the descriptor, and a second close could hit
    // one that another thread has just opened.
    return ::close(fd);
}

int Rename(const char* from, const char* to) {
    if (Injected(Call::Rename)) return -1;
    const int rc = std::rename(from, to);
    if (rc == 0) AfterRename(to);
    return rc;
}

int Unlink(const char* path) {
    if (Injected(Call::Unlink)) return -1;
    return ::unlink(path);
}

int Mkdir(const char* path, mode_t mode) {
    if (Injected(Call::Mkdir)) return -1;
    return ::mkdir(path, mode);
}

int Mkdirat(int dir, const char* name, mode_t mode) {
    if (Injected(Call::Mkdir)) return -1;
    return ::mkdirat(dir, name, mode);
}

int Fsync(int fd) {
    if (Injected(Call::Fsync)) return -1;
    return ::fsync(fd);
}

int CloneFile(int out, int in) {
    if (Injected(Call::Write)) return -1;
    return ::ioctl(out, FICLONE, in);
}

ssize_t CopyRange(int in, off_t* in_offset, int out, off_t* out_offset, std::size_t size) {
    // An injected Read failure returns before the Write count is touched; otherwise one CopyRange
    // uses up one of each.
    if (Injected(Call::Read) || Injected(Call::Write)) return -1;
    ssize_t n;
    do {
        // May copy less than `size`; the kernel moves both offsets on by the amount copied, so the
        // caller can go on from there.
        n = ::copy_file_range(in, in_offset, out, out_offset, size, 0);
    } while (n < 0 && errno == EINTR);
    return n;
}

}  // namespace twsupport::platform::sys
