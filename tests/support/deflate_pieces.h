#pragma once

// Pieces deflated by libdeflate on their own and joined the way the archive joins them,
// and zlib's reading of the result. Header-only, so that the unit tests and the fuzz
// targets share it.

#include <libdeflate.h>
#include <zlib.h>

#include <cstddef>
#include <string>
#include <vector>

#include "platform/archive/deflate_join.h"

namespace twsupport::test {

using Bytes = std::vector<unsigned char>;

// `size` bytes deflated at `level` into a raw stream with room for a reopening after it;
// empty when they cannot be (a stream is never empty, even of nothing).
inline Bytes Deflate(const unsigned char* data, std::size_t size, int level) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(level);
    if (c == nullptr) return {};
    Bytes out(libdeflate_deflate_compress_bound(c, size) + platform::zipio::kReopenedGrowth);
    out.resize(libdeflate_deflate_compress(c, data, size, out.data(), out.size()));
    libdeflate_free_compressor(c);
    return out;
}

inline Bytes Deflate(const Bytes& data, int level) { return Deflate(data.data(), data.size(), level); }

// zlib's inflate of a whole raw stream: what it gives before the final block's end, and
// whether that end is the stream's last byte.
inline bool Inflate(const Bytes& stream, Bytes& out) {
    z_stream s{};
    if (inflateInit2(&s, -15) != Z_OK) return false;
    s.next_in = const_cast<unsigned char*>(stream.data());
    s.avail_in = static_cast<uInt>(stream.size());
    out.clear();
    int rc = Z_OK;
    unsigned char buffer[16384];
    while (rc == Z_OK) {
        s.next_out = buffer;
        s.avail_out = sizeof buffer;
        rc = inflate(&s, Z_NO_FLUSH);
        out.insert(out.end(), buffer, buffer + (sizeof buffer - s.avail_out));
    }
    inflateEnd(&s);
    return rc == Z_STREAM_END && s.avail_in == 0;
}

struct DeflatePiece {
    const unsigned char* data;
    std::size_t size;
    int level;
};

// The pieces deflated each on its own, all but the last reopened by `joiner`, joined into
// `joined`, with what each reopening added in `growths`. "" when every step did what it
// promises, else the first that did not.
inline std::string JoinDeflated(platform::zipio::DeflateJoiner& joiner,
                                const std::vector<DeflatePiece>& pieces, Bytes& joined,
                                std::vector<std::size_t>& growths) {
    joined.clear();
    growths.clear();
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const std::string piece = "piece " + std::to_string(i) + ": ";
        Bytes stream = Deflate(pieces[i].data, pieces[i].size, pieces[i].level);
        if (stream.empty()) return piece + "not deflated";
        if (i + 1 < pieces.size()) {
            const std::size_t size = stream.size();
            stream.resize(size + platform::zipio::kReopenedGrowth);
            int error = -1;
            const std::size_t reopened = joiner.Reopen(stream.data(), size, error);
            if (error != 0) return piece + "reopening failed with errno " + std::to_string(error);
            if (reopened < size || reopened > size + platform::zipio::kReopenedGrowth) {
                return piece + "reopened from " + std::to_string(size) + " to " +
                       std::to_string(reopened) + " bytes";
            }
            growths.push_back(reopened - size);
            stream.resize(reopened);
        }
        joined.insert(joined.end(), stream.begin(), stream.end());
    }
    return "";
}

}  // namespace twsupport::test
