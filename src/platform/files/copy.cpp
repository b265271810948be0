// The copy of one open file into a private sibling of its destination, the same on every
// system: the system's offloads where it has them (sys::CloneFile, sys::CopyRange), else
// the bytes through the process.
#include <cerrno>
#include <cstdint>
#include <vector>

#include "platform/files/files.h"
#include "platform/files/internal.h"
#include "platform/syscalls.h"

namespace twsupport::platform {
namespace {

constexpr std::size_t kBlock = 256 * 1024;
// Copied bytes start on their way to the disk every so often, so that the fsync before
// the rename does not wait for the whole file.
constexpr std::uint64_t kWritebackStep = 8 * 1024 * 1024;

using fs::LastError;

// The kinds of failure after which the file system cannot do the copy itself, and the
// bytes go through the process instead.
bool CannotOffload(int error) {
    return error == EXDEV || error == EOPNOTSUPP || error == EINVAL || error == ENOSYS ||
           error == ENOTTY || error == EBADF || error == ETXTBSY || error == EPERM;
}

// Copies `total` bytes into `out`, reporting the progress as it goes: shared blocks where
// the file system can (nothing copied at all), else copied by the kernel on the same file
// system, else read and written here. 0, ECANCELED, or the errno of the step that failed.
int CopyContent(int source, int out, std::uint64_t total, const fs::CopyProgress& progress) {
    if (!progress(0, total)) return ECANCELED;
    if (total > 0 && sys::CloneFile(out, source) == 0) {
        return progress(total, total) ? 0 : ECANCELED;
    }
    if (errno != 0 && total > 0 && !CannotOffload(errno)) return LastError();

    std::uint64_t done = 0;
    std::uint64_t sent = 0;  // handed to writeback
    bool offload = true;
    std::vector<char> buffer;
    for (;;) {
        ssize_t n = -1;
        if (offload) {
            off_t in_at = static_cast<off_t>(done);
            off_t out_at = static_cast<off_t>(done);
            errno = 0;
            n = sys::CopyRange(source, &in_at, out, &out_at, kBlock);
            // Not here: the rest goes by reading and writing, from where it stands.
            if (n < 0 && done == 0 && CannotOffload(errno)) {
                offload = false;
                continue;
            }
            if (n < 0) return LastError();
        } else {
            if (buffer.empty()) buffer.resize(kBlock);
            n = sys::Read(source, buffer.data(), buffer.size());
            if (n < 0) return LastError();
            if (n > 0 && sys::WriteAll(out, buffer.data(), static_cast<std::size_t>(n)) < 0) {
                return LastError();
            }
        }
        if (n == 0) return 0;
        done += static_cast<std::uint64_t>(n);
        if (done - sent >= kWritebackStep) {
            StartWriteback(out, sent, done - sent);
            sent = done;
        }
        if (!progress(done, total)) return ECANCELED;
    }
}

}  // namespace

namespace fs {

// Puts `source`'s content into a fresh private sibling of `destination` and renames it
// into place; on any failure the sibling is removed and the destination is as it was.
int CopyInto(int source, std::uint64_t total, const std::string& destination,
             const CopyProgress& progress) {
    std::string temp;
    const int out = fs::CreateTempSibling(destination, 0600, temp);
    if (out < 0) return LastError();
    int error = CopyContent(source, out, total, progress);
    if (error == 0 && sys::Fsync(out) != 0) error = LastError();
    if (error != 0) {
        (void)sys::Close(out);
    } else {
        error = fs::CloseAndRename(out, temp, destination);
    }
    if (error != 0) {
        (void)sys::Unlink(temp.c_str());
        return error;
    }
    fs::SyncFolderOf(destination);
    return 0;
}

}  // namespace fs

std::int32_t CopyFileQuietly(const std::string& Source, const std::string& Destination) {
    FileInfo info;
    const int source = OpenRegularFile(Source, info);
    if (source < 0) return LastError();
    const int result = fs::CopyInto(source, info.size, Destination,
                                    [](std::uint64_t, std::uint64_t) { return true; });
    (void)sys::Close(source);
    return result;
}

}  // namespace twsupport::platform
