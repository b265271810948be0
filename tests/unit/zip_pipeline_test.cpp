#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/archive/pipeline.h"
#include "support/test_env.h"

namespace twsupport::platform::zipio {
namespace {

std::string Text(std::size_t size) {
    std::string out;
    for (int line = 0; out.size() < size; ++line) {
        out += "2024-01-01 12:00:00 line " + std::to_string(line) + " the service said hello\r\n";
    }
    out.resize(size);
    return out;
}

class ZipPipelineTest : public test::EnvTest {
protected:
    std::vector<PlannedItem> Files(std::size_t count, std::size_t size) {
        std::vector<PlannedItem> items;
        for (std::size_t i = 0; i < count; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "in/%zu-%04zu.log", size, i);
            PlannedItem item;
            item.path = tree.Write(name, Text(size));
            item.member = name;
            item.size = size;
            items.push_back(std::move(item));
        }
        return items;
    }
};

// The read-ahead is a number of bytes whatever the number of workers: a writer that takes
// nothing lets the readers fill it, and no more, for one worker as for many, for large files
// read in their turn as for small ones read ahead side by side.
TEST_F(ZipPipelineTest, ReadsAheadAFixedNumberOfBytesWhateverTheWorkers) {
    struct Case {
        std::size_t count;
        std::size_t size;
    };
    for (const Case shape : {Case{24, 1024 * 1024}, Case{200, 100 * 1024}}) {
        const std::vector<PlannedItem> items = Files(shape.count, shape.size);
        for (const unsigned workers : {1u, 64u}) {
            SCOPED_TRACE(std::to_string(shape.size) + " bytes, " + std::to_string(workers) + " workers");
            Pipeline pipeline(items, 6, workers);
            std::string why;
            ASSERT_TRUE(pipeline.Start(why)) << why;
            // Waiting for the readers to stop for want of room; a fault shows as the limit.
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (pipeline.PeakInFlight() + kPieceSize <= kReadAheadBytes &&
                   std::chrono::steady_clock::now() < limit) {
                std::this_thread::yield();
            }
            EXPECT_GT(pipeline.PeakInFlight() + kPieceSize, kReadAheadBytes);
            // Then everything comes, in order, whole.
            for (std::size_t item = 0; item < items.size(); ++item) {
                std::uint64_t offset = 0;
                for (;;) {
                    Piece* piece = pipeline.Front(item);
                    ASSERT_NE(piece, nullptr) << item;
                    ASSERT_FALSE(piece->failed) << item;
                    EXPECT_EQ(piece->offset, offset);
                    offset += piece->consumed;
                    const bool last = piece->last;
                    pipeline.Pop();
                    if (last) break;
                }
                EXPECT_EQ(offset, shape.size);
            }
            EXPECT_LE(pipeline.PeakInFlight(), kReadAheadBytes);
        }
    }
}

}  // namespace
}  // namespace twsupport::platform::zipio
