// The checksums of files and of the start of an open file, on the digest of this system.
#include <algorithm>
#include <vector>

#include "platform/files/files.h"
#include "platform/files/internal.h"
#include "platform/syscalls.h"

namespace twsupport::platform {

namespace fs {

// Each byte gives two digits, the high half first, so 0x0A becomes "0a" and keeps its leading
// zero.
std::string LowerHex(const unsigned char* bytes, std::size_t length) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * length);
    for (std::size_t i = 0; i < length; ++i) {
        out += kHex[bytes[i] >> 4];
        out += kHex[bytes[i] & 0x0F];
    }
    return out;
}

}  // namespace fs

std::string FileSha256(const std::string& Path) {
    FileInfo info;
    const int fd = OpenRegularFile(Path, info);
    if (fd < 0) return "";
    Sha256 digest;
    std::vector<unsigned char> buffer(1 << 20);
    bool ok = true;
    for (;;) {
        const auto n = sys::Read(fd, buffer.data(), buffer.size());
        // Zero is the end of the file and a negative count a failed read. Only the end leaves ok
        // true, so a file read in part never yields a digest.
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        digest.Update(buffer.data(), static_cast<std::size_t>(n));
    }
    CloseReadFile(fd);
    return ok && digest.ok() ? digest.Hex() : "";
}

std::string FileStartSha256(int fd, std::uint64_t length) {
    Sha256 digest;
    std::vector<char> buffer(1 << 20);
    std::uint64_t done = 0;
    while (done < length) {
        // The last request is cut to what remains, so no byte past length is hashed: for 1048586
        // bytes the requests are at most 1048576, then 10.
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), length - done));
        const auto n = ReadAt(fd, buffer.data(), want, done);
        // Zero here means that the file ends before length, which fails like a read error.
        if (n <= 0) return "";
        digest.Update(buffer.data(), static_cast<std::size_t>(n));
        done += static_cast<std::uint64_t>(n);
    }
    return digest.ok() ? digest.Hex() : "";
}

}  // namespace twsupport::platform
