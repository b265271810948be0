// Joining deflate streams. Either data cut into pieces, each deflated by libdeflate at a
// level of its own, all but the last reopened, then joined: zlib inflates the joined
// stream to the data. Or any bytes reopened as a stream: refused and left as they were,
// or accepted, and then another stream after them inflates to what both give.
#include <fuzzer/FuzzedDataProvider.h>
#include <libdeflate.h>
#include <zlib.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_support.h"
#include "platform/archive/deflate_join.h"

namespace {

using Bytes = std::vector<unsigned char>;
using twsupport::platform::zipio::DeflateJoiner;
using twsupport::platform::zipio::kReopenedGrowth;

Bytes Deflate(const unsigned char* data, std::size_t size, int level) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(level);
    FUZZ_CHECK(c != nullptr);
    Bytes out(libdeflate_deflate_compress_bound(c, size) + kReopenedGrowth);
    out.resize(libdeflate_deflate_compress(c, data, size, out.data(), out.size()));
    libdeflate_free_compressor(c);
    FUZZ_CHECK(!out.empty());
    return out;
}

// What zlib inflates from a raw stream, if the stream is whole and ends where it ends.
bool Inflate(const Bytes& stream, Bytes& out) {
    z_stream s{};
    FUZZ_CHECK(inflateInit2(&s, -15) == Z_OK);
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

DeflateJoiner g_joiner;

void JoinPieces(FuzzedDataProvider& in) {
    const std::size_t count = in.ConsumeIntegralInRange<std::size_t>(1, 8);
    std::vector<int> levels;
    std::vector<std::size_t> lengths;
    for (std::size_t i = 0; i < count; ++i) {
        levels.push_back(in.ConsumeIntegralInRange(0, 12));
        lengths.push_back(in.ConsumeIntegralInRange<std::size_t>(0, 1u << 16));
    }
    // Repeated, so that the pieces also compress well and hold long matches.
    const int repeat = in.ConsumeIntegralInRange(1, 64);
    const Bytes seed = in.ConsumeRemainingBytes<unsigned char>();
    Bytes data;
    for (int i = 0; i < repeat; ++i) data.insert(data.end(), seed.begin(), seed.end());

    Bytes joined;
    std::size_t at = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const bool last = i + 1 == count;
        const std::size_t length = last ? data.size() - at : std::min(lengths[i], data.size() - at);
        Bytes stream = Deflate(data.data() + at, length, levels[i]);
        at += length;
        if (!last) {
            const std::size_t size = stream.size();
            stream.resize(size + kReopenedGrowth);
            int error = -1;
            const std::size_t reopened = g_joiner.Reopen(stream.data(), size, error);
            FUZZ_CHECK(error == 0);
            FUZZ_CHECK(reopened >= size && reopened <= size + kReopenedGrowth);
            stream.resize(reopened);
        }
        joined.insert(joined.end(), stream.begin(), stream.end());
    }
    Bytes inflated;
    FUZZ_CHECK(Inflate(joined, inflated));
    FUZZ_CHECK(inflated == data);
}

void ReopenAnything(FuzzedDataProvider& in) {
    const Bytes bytes = in.ConsumeRemainingBytes<unsigned char>();
    Bytes stream = bytes;
    stream.resize(bytes.size() + kReopenedGrowth);
    int error = -1;
    const std::size_t reopened = g_joiner.Reopen(stream.data(), bytes.size(), error);
    if (reopened == 0) {
        FUZZ_CHECK(error == EINVAL);
        FUZZ_CHECK(Bytes(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(bytes.size())) == bytes);
        return;
    }
    FUZZ_CHECK(error == 0);
    FUZZ_CHECK(reopened >= bytes.size() && reopened <= bytes.size() + kReopenedGrowth);
    Bytes alone;
    FUZZ_CHECK(Inflate(bytes, alone));
    stream.resize(reopened);
    const unsigned char tail[] = "tail";
    const Bytes next = Deflate(tail, 4, 6);
    stream.insert(stream.end(), next.begin(), next.end());
    Bytes joined;
    FUZZ_CHECK(Inflate(stream, joined));
    alone.insert(alone.end(), tail, tail + 4);
    FUZZ_CHECK(joined == alone);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    if (in.ConsumeBool()) {
        ReopenAnything(in);
    } else {
        JoinPieces(in);
    }
    return 0;
}
