// Joining deflate streams. Either data cut into pieces, each deflated by libdeflate at a
// level of its own, all but the last reopened, then joined: zlib inflates the joined
// stream to the data. Or any bytes reopened as a stream: refused and left as they were,
// or accepted, and then another stream after them inflates to what both give.
#include <fuzzer/FuzzedDataProvider.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "platform/archive/deflate_join.h"
#include "support/deflate_pieces.h"

namespace {

using twsupport::test::Bytes;
using twsupport::test::Deflate;
using twsupport::test::Inflate;
using twsupport::platform::zipio::DeflateJoiner;
using twsupport::platform::zipio::kReopenedGrowth;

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

    std::vector<twsupport::test::DeflatePiece> pieces;
    std::size_t at = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const bool last = i + 1 == count;
        const std::size_t length = last ? data.size() - at : std::min(lengths[i], data.size() - at);
        pieces.push_back({data.data() + at, length, levels[i]});
        at += length;
    }
    Bytes joined;
    std::vector<std::size_t> growths;
    const std::string failed = twsupport::test::JoinDeflated(g_joiner, pieces, joined, growths);
    if (!failed.empty()) std::fprintf(stderr, "%s\n", failed.c_str());
    FUZZ_CHECK(failed.empty());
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
    FUZZ_CHECK(!next.empty());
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
