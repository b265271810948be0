#include "platform/archive/deflate_join.h"

#include <cerrno>
#include <cstdint>
#include <new>

namespace twsupport::platform::zipio {

namespace {

// Where the inflater stopped, in bits from the stream's start; `data_type`'s low bits are
// those of the last byte taken that it has not used.
std::uint64_t BitPosition(const z_stream& s, std::size_t size) {
    return std::uint64_t{size - s.avail_in} * 8 - static_cast<unsigned>(s.data_type & 7);
}

// Inflated output only passes through: what matters is where the blocks begin and end.
constexpr std::size_t kOutSize = 64 * 1024;

}  // namespace

DeflateJoiner::~DeflateJoiner() {
    if (ready_) inflateEnd(&inflater_);
}

std::size_t DeflateJoiner::Reopen(unsigned char* stream, std::size_t size, int& error) {
    error = 0;
    if (!ready_) {
        out_.reset(new (std::nothrow) unsigned char[kOutSize]);
        if (out_ == nullptr || inflateInit2(&inflater_, -15) != Z_OK) {
            out_.reset();
            error = ENOMEM;
            return 0;
        }
        ready_ = true;
    }
    z_stream& s = inflater_;
    if (inflateReset(&s) != Z_OK || size == 0 || size > UINT32_MAX) {
        error = EINVAL;
        return 0;
    }
    s.next_in = stream;
    s.avail_in = static_cast<uInt>(size);
    s.avail_out = 0;
    // Z_BLOCK stops after each block's end-of-block code, where the next header begins
    // (128 in data_type); 64 tells that the block just ended, or being read, is the final one.
    // A raw stream does not stop before its first block, which begins at bit 0.
    std::uint64_t final_header = 0;
    for (;;) {
        if (s.avail_out == 0) {
            s.next_out = out_.get();
            s.avail_out = static_cast<uInt>(kOutSize);
        }
        const int rc = inflate(&s, Z_BLOCK);
        if (rc != Z_OK) {
            // Z_STREAM_END comes only past the final block's end, where this stops first.
            error = EINVAL;
            return 0;
        }
        if ((s.data_type & 128) == 0) continue;
        if ((s.data_type & 64) == 0) {
            final_header = BitPosition(s, size);
            continue;
        }
        break;
    }
    // The final block must end in the stream's last byte.
    if (s.avail_in != 0) {
        error = EINVAL;
        return 0;
    }
    const unsigned unused = static_cast<unsigned>(s.data_type & 7);
    const std::size_t at = static_cast<std::size_t>(final_header / 8);
    const auto bit = static_cast<unsigned char>(1u << (final_header % 8));
    if ((stream[at] & bit) == 0) {
        error = EINVAL;
        return 0;
    }
    stream[at] = static_cast<unsigned char>(stream[at] & ~bit);
    // Ended on a byte: the next stream's first header follows at once.
    if (unused == 0) return size;
    // Else an empty stored block: its 3 header bits (not final, stored) and the padding are
    // zeros after the last used bit, then the lengths 0 and ~0.
    stream[size - 1] = static_cast<unsigned char>(stream[size - 1] & ((1u << (8 - unused)) - 1));
    std::size_t end = size;
    if (unused < 3) stream[end++] = 0;
    stream[end++] = 0x00;
    stream[end++] = 0x00;
    stream[end++] = 0xff;
    stream[end++] = 0xff;
    return end;
}

}  // namespace twsupport::platform::zipio
