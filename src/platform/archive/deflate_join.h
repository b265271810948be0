#pragma once

// Raw deflate streams made whole each (as libdeflate makes them: the last block is marked
// final) and joined into one: each stream but the last is reopened, its final block made
// an ordinary one and its end brought to a byte by an empty stored block, the way a sync
// flush ends; the next stream then follows it byte for byte.

#include <cstddef>
#include <memory>

#include <zlib.h>

namespace twsupport::platform::zipio {

// What reopening adds at most at the end of a stream.
inline constexpr std::size_t kReopenedGrowth = 5;

// Reopens streams, keeping an inflater and its output buffer between them.
class DeflateJoiner {
public:
    DeflateJoiner() = default;
    ~DeflateJoiner();
    DeflateJoiner(const DeflateJoiner&) = delete;
    DeflateJoiner& operator=(const DeflateJoiner&) = delete;

    // `stream[0, size)` is one whole raw deflate stream with room for kReopenedGrowth more
    // bytes after it: it is made the head of a longer one, in place. Its new size, or 0 with
    // the errno when it is not exactly one whole stream (EINVAL) or memory is short (ENOMEM).
    std::size_t Reopen(unsigned char* stream, std::size_t size, int& error);

private:
    z_stream inflater_{};
    bool ready_ = false;
    std::unique_ptr<unsigned char[]> out_;
};

}  // namespace twsupport::platform::zipio
