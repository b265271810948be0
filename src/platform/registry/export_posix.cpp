// Writing an export file: the POSIX side.

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <random>

#include "platform/registry/export.h"
#include "platform/files/files.h"
#include "platform/syscalls.h"

namespace twsupport::platform::registry {
namespace {

// Returns twelve hex digits, the low 48 bits of the seed. Without a random device, pid 1 and
// counter 3 give "000000100003".
std::string RandomSuffix() {
    static std::atomic<unsigned> counter{0};
    unsigned long long seed = static_cast<unsigned long long>(::getpid()) << 20;
    seed ^= counter.fetch_add(1);
    try {
        std::random_device device;
        seed ^= (static_cast<unsigned long long>(device()) << 32) ^ device();
    } catch (...) {
        // The pid and the counter still keep names apart.
    }
    char text[24];
    std::snprintf(text, sizeof text, "%012llx", seed & 0xFFFFFFFFFFFFull);
    return text;
}

}  // namespace

bool WriteExportFile(const std::string& file, const std::string& bytes) {
    if (file.empty() || file.back() == '/') return false;
    // A short hidden sibling: the export's own name may already be near the length limit.
    const auto slash = file.rfind('/');
    // The temporary goes into the target's own folder because a rename cannot cross file systems.
    const std::string folder = slash == std::string::npos ? "" : file.substr(0, slash + 1);
    std::string temp;
    int fd = -1;
    // The twelve question marks stand for RandomSuffix's twelve digits; keep the pattern in step
    // with the name built below.
    RemoveStaleTemporaries(folder.empty() ? "." : folder, ".reg-export-????????????.tmp");
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temp = folder + ".reg-export-" + RandomSuffix() + ".tmp";
        fd = sys::Open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
        // Only a name already taken is worth another try; any other error would come back.
        if (fd < 0 && errno != EEXIST) return false;
        if (fd >= 0 && !HoldTemporary(fd)) {
            ::close(fd);
            fd = -1;
        }
    }
    if (fd < 0) return false;
    bool ok = sys::WriteAll(fd, bytes.data(), bytes.size()) >= 0;
    // The call stands before "&& ok" so that sync and close run even after a failed write. Syncing
    // before the rename keeps the target from naming data that never reached the disk.
    ok = sys::Fsync(fd) == 0 && ok;
    ok = sys::Close(fd) == 0 && ok;
    ok = ok && sys::Rename(temp.c_str(), file.c_str()) == 0;
    if (!ok) sys::Unlink(temp.c_str());
    return ok;
}

}  // namespace twsupport::platform::registry
