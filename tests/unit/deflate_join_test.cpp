#include <gtest/gtest.h>
#include <zlib.h>

#include <cerrno>
#include <cstddef>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/archive/deflate_join.h"
#include "support/deflate_pieces.h"

namespace twsupport::platform::zipio {
namespace {

using test::Bytes;
using test::Deflate;
using test::Inflate;

Bytes RandomBytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    Bytes out(size);
    for (auto& c : out) c = static_cast<unsigned char>(random() & 0xff);
    return out;
}

// Log lines that vary, so that libdeflate ends blocks of several kinds.
Bytes Text(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string text;
    while (text.size() < size) {
        text += "2024-01-01 12:00:" + std::to_string(random() % 60) + " req " +
                std::to_string(random() % 100000) + " done in " + std::to_string(random() % 1000) + " ms\n";
    }
    text.resize(size);
    return Bytes(text.begin(), text.end());
}

// Pieces deflated by libdeflate on their own, all but the last reopened, then joined:
// one stream that inflates to the pieces joined. Every way a stream's end can fall
// (on a byte, with fewer than 3 bits to spare, or more) comes up among the cases.
TEST(DeflateJoin, PiecesJoinIntoOneStream) {
    constexpr std::size_t kPiece = 512 * 1024;
    struct Case {
        const char* name;
        std::vector<Bytes> pieces;
        int level;
    };
    std::vector<Case> cases = {
        {"text pieces", {Text(kPiece, 1), Text(kPiece, 2), Text(kPiece, 3), Text(1000, 4)}, 6},
        {"a piece that does not compress between", {Text(kPiece, 5), RandomBytes(kPiece, 6), Text(kPiece, 7)}, 6},
        {"ending on one that does not compress", {Text(kPiece, 8), RandomBytes(kPiece, 9)}, 1},
        {"empty pieces first, between and last", {{}, Text(70000, 10), {}, Text(3000, 11), {}}, 6},
        {"one piece", {Text(kPiece, 12)}, 9},
        {"the slowest level", {Text(200000, 13), Text(200000, 14)}, 12},
    };
    // Small pieces end at every bit of a byte.
    Case small{"small pieces", {}, 6};
    for (unsigned i = 0; i < 48; ++i) small.pieces.push_back(Text(1 + i * 37, 100 + i));
    cases.push_back(small);

    std::set<std::size_t> growths;
    DeflateJoiner joiner;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<test::DeflatePiece> pieces;
        Bytes expected;
        for (const Bytes& piece : c.pieces) {
            pieces.push_back({piece.data(), piece.size(), c.level});
            expected.insert(expected.end(), piece.begin(), piece.end());
        }
        Bytes joined;
        std::vector<std::size_t> grown;
        ASSERT_EQ(test::JoinDeflated(joiner, pieces, joined, grown), "");
        growths.insert(grown.begin(), grown.end());
        Bytes inflated;
        ASSERT_TRUE(Inflate(joined, inflated));
        EXPECT_TRUE(inflated == expected);
    }
    EXPECT_EQ(growths, (std::set<std::size_t>{0, 4, 5}));
}

// What is not exactly one whole raw deflate stream is refused and left as it was.
TEST(DeflateJoin, RefusesWhatIsNotOneWholeStream) {
    const Bytes whole = Deflate(Text(100000, 20), 6);
    ASSERT_FALSE(whole.empty());
    Bytes synced(200);
    {
        // A stream ended by a sync flush: no final block.
        const Bytes text = Text(1000, 21);
        z_stream s{};
        ASSERT_EQ(deflateInit2(&s, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
        s.next_in = const_cast<unsigned char*>(text.data());
        s.avail_in = static_cast<uInt>(text.size());
        s.next_out = synced.data();
        s.avail_out = static_cast<uInt>(synced.size());
        ASSERT_EQ(deflate(&s, Z_SYNC_FLUSH), Z_OK);
        synced.resize(synced.size() - s.avail_out);
        deflateEnd(&s);
    }
    struct Case {
        const char* name;
        Bytes stream;
    };
    const Case cases[] = {
        {"nothing", {}},
        {"random bytes", RandomBytes(5000, 22)},
        {"cut short", Bytes(whole.begin(), whole.end() - 1)},
        {"a byte after its end", [&] { Bytes b = whole; b.push_back(0); return b; }()},
        {"two streams", [&] { Bytes b = whole; b.insert(b.end(), whole.begin(), whole.end()); return b; }()},
        {"no final block", synced},
    };
    DeflateJoiner joiner;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes stream = c.stream;
        stream.resize(stream.size() + kReopenedGrowth);
        int error = 0;
        EXPECT_EQ(joiner.Reopen(stream.data(), c.stream.size(), error), 0u);
        EXPECT_EQ(error, EINVAL);
        EXPECT_TRUE(Bytes(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(c.stream.size())) ==
                    c.stream);
    }
    // The joiner is still sound after all that.
    Bytes stream = whole;
    stream.resize(whole.size() + kReopenedGrowth);
    int error = -1;
    EXPECT_GE(joiner.Reopen(stream.data(), whole.size(), error), whole.size());
    EXPECT_EQ(error, 0);
}

}  // namespace
}  // namespace twsupport::platform::zipio
