#pragma once

// Compressing the files of one build ahead of the writer. A few readers take the files in
// turn (small ones in runs), each opening its file once and reading it front to back; a pool
// of workers deflates the pieces; the writer takes the pieces back in the order of the files,
// the ready ones at the front in one go. A small file may be read, and deflated, ahead of its
// turn and waits in its slot; a large one is read only in its turn.
// Small files are deflated whole; a large file is cut into pieces that are deflated side by
// side, each a stream of its own that is then reopened at its end (all but the last), so
// that their outputs joined are one deflate stream.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/archive/archive.h"
#include "platform/files/files.h"
#include "text/redaction.h"

namespace twsupport::platform::zipio {

// The CPUs this process may run on; at least 1.
unsigned UsableCpuCount();

// Files up to this size are read and deflated as one piece; larger ones in pieces of it.
inline constexpr std::size_t kPieceSize = 512 * 1024;
// What the pieces not yet written may hold at once, read or deflated, whatever the number
// of workers and readers.
inline constexpr std::uint64_t kReadAheadBytes = 12 * 1024 * 1024;

// A file of the build, in the order of the archive.
using PlannedItem = PlannedFile;

// Whether the pipeline would deflate a file (else store it), from its first kPieceSize
// bytes or less: the same test the workers make on the first piece.
bool DeflateGains(std::string_view head, int level);

// Opens a planned file the way its kind asks: the very file written, a found one without
// another user's link, or a named one.
int OpenItem(const PlannedItem& item, FoundFiles& found, FileInfo& info);

// One piece of a file's content, or the news that the file failed.
struct Piece {
    std::size_t item = 0;
    std::uint64_t offset = 0;              // of `input` in the file
    std::uint64_t consumed = 0;            // bytes of the file in this piece
    std::vector<unsigned char> input;      // the file's bytes, while they may be needed
    std::uint64_t length = 0;              // of the input, kept when `input` is let go
    std::uint64_t reserved = 0;            // what the memory budget holds for it
    std::vector<unsigned char> output;     // deflated, when the item is deflated
    std::uint32_t crc = 0;                 // of the input
    bool first = false;
    bool last = false;
    bool whole = false;
    bool gains = false;                    // first piece: deflating saves 5% or more
    bool failed = false;
    bool queued = false;  // given to the workers ahead of its turn
    int error = 0;
    // First piece: what the open found.
    std::uint64_t file_size = 0;
    std::int64_t mtime = 0;
    // Set by the worker that is done with it; the writer takes only ready pieces.
    std::atomic<bool> ready{false};
    // Scrubbed by the redactor before it is deflated (and the counts of each rule), read as
    // UTF-16LE when `utf16`, beginning as `start` says.
    bool redact = false;
    bool utf16 = false;
    text::Redactor::Start start;
    text::RedactionCounts counts;
};

struct WorkerState;

class Pipeline {
public:
    // With a redactor, the items planned with `redact` are scrubbed piece by piece; their
    // pieces end where no rule needs what follows.
    Pipeline(const std::vector<PlannedItem>& items, int level, unsigned workers,
             std::shared_ptr<const text::Redactor> redactor = nullptr);
    ~Pipeline();
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    // Starts the reader and the workers; false (with the reason) when threads cannot be had.
    bool Start(std::string& why);

    // The next piece of `item`, once it is ready; pieces of earlier items (left out of the
    // archive) are dropped on the way. Null only when the pipeline stopped.
    Piece* Front(std::size_t item);
    // The front piece is used up: its memory goes back to the reader.
    void Pop();
    // Items that the readers already found failing, ahead of the writer, with why (errno).
    std::vector<std::pair<std::size_t, int>> FailedAhead();
    // The most bytes that the pieces not yet written held at once (never above
    // kReadAheadBytes, but for a single piece larger than all of it).
    std::uint64_t PeakInFlight();

private:
    // The most workers one hand-over wakes; the ones after come with the next.
    static constexpr std::size_t kWakeAtOnce = 16;

    // Who to wake once the mutex is let go.
    struct Wake {
        std::size_t jobs = 0;
        std::uint64_t bytes = 0;
        bool ready = false;
        bool turn = false;
        bool room = false;
        std::array<unsigned, kWakeAtOnce> workers{};  // claimed under the mutex
        std::size_t woken = 0;
    };

    // A worker waits on a condition variable of its own: signalling one that many wait on
    // makes the signaller wait, in glibc, until the ones woken before have run.
    struct Parked {
        std::condition_variable wake;
        bool woken = false;
    };

    void ReadAll();
    // Small files one after the other, held for the run as a whole and handed on together.
    void ReadRun(std::size_t first, std::size_t count, std::uint64_t planned, FoundFiles& opener);
    void ReadItem(std::size_t index, FoundFiles& opener);
    void ReadOpened(std::size_t index, int fd, const FileInfo& info);
    void ReadScrubbedItem(std::size_t index, int fd, const FileInfo& info);
    void ReadScrubbedPieces(std::size_t index, int fd, const FileInfo& info, std::uint64_t& reserved);
    // Hands a piece on: in its item's turn with others while they are small, else (a whole
    // small file read ahead) into its item's slot; false once the pipeline stopped.
    bool Push(std::unique_ptr<Piece> piece);
    // The same for pieces of items in order, with what the budget holds for none of them
    // given back; under one lock. Empties `pieces`.
    bool PushAll(std::vector<std::unique_ptr<Piece>>& pieces, std::uint64_t unreserve);
    void PushLocked(std::unique_ptr<Piece> piece, Wake& wake);
    // Under the mutex: the item in turn is handed over whole, and so are the slots after it.
    void Advance(Wake& wake);
    void Enqueue(std::unique_ptr<Piece> piece, Wake& wake);
    void FlushLocked(Wake& wake);
    // Under the mutex: takes the idle workers that the pieces handed over call for.
    void ClaimWorkersLocked(Wake& wake);
    void Notify(const Wake& wake);
    void WakeAllWorkers();
    void Fail(std::size_t index, int error);
    void Work(unsigned index);
    void Compress(Piece& piece, WorkerState& state);
    // Holds `bytes` of the budget for `index` (and `pieces` pieces); false once the pipeline
    // stopped.
    bool WaitForRoom(std::size_t index, std::uint64_t bytes, std::size_t pieces = 1);
    // Waits until every item before `index` is handed over; false once the pipeline stopped.
    bool WaitForTurn(std::size_t index);
    // Whether `bytes` more fit, with `spare_pieces` pieces to spare; under the mutex.
    bool HasRoom(std::uint64_t bytes, std::size_t spare_pieces) const;
    std::size_t PiecesHeld() const;
    // The same for a reader ahead of the turn, which leaves the one in turn enough to go on.
    bool HasRoomAhead(std::uint64_t bytes, std::size_t spare_pieces) const;
    bool RoomFor(std::size_t index, std::uint64_t bytes, std::size_t spare_pieces) const;
    // Under the mutex: whether a reader waiting for room may now go on.
    bool RoomCame() const;
    // The writer's used pieces go back to the budget; under the mutex.
    void ReturnUsedLocked();
    // The writer gives back what it used, and wakes the readers waiting for it.
    void ReturnUsed();
    // A reader takes the used pieces that the writer left to be freed; under the mutex.
    void TakeSpentLocked(std::vector<std::unique_ptr<Piece>>& out);
    // A reader gives back what it held for bytes it did not read.
    void Unreserve(std::uint64_t reserved);
    // Input buffers go round instead of back to the allocator, which would keep the
    // peaks of many threads.
    std::vector<unsigned char> TakeBuffer(std::size_t size);
    void GiveBack(std::vector<unsigned char>& buffer);

    const std::vector<PlannedItem>& items_;
    std::shared_ptr<const text::Redactor> redactor_;
    int level_;
    unsigned worker_count_;
    unsigned reader_count_;
    std::uint64_t budget_ = kReadAheadBytes;

    std::mutex mutex_;
    std::condition_variable room_;   // readers wait for memory to come back
    std::condition_variable turn_;   // readers of large files wait for their turn
    std::unique_ptr<Parked[]> parked_;  // per worker, waiting for pieces
    std::vector<unsigned> idle_;        // the workers parked
    std::condition_variable done_;   // the writer waits for a piece to be ready
    std::deque<std::unique_ptr<Piece>> pieces_;  // in archive order
    std::deque<Piece*> queue_;                   // waiting for a worker
    std::vector<std::vector<unsigned char>> spare_;
    std::vector<std::unique_ptr<Piece>> spent_;  // used up, for a reader to free
    std::uint64_t in_flight_ = 0;
    std::uint64_t peak_in_flight_ = 0;
    std::vector<std::size_t> room_waits_;  // the items of the readers waiting for room
    std::vector<std::size_t> turn_waits_;  // what the readers waiting for a turn wait for
    bool stop_ = false;
    bool reader_done_ = false;
    std::size_t next_item_ = 0;    // the next item a reader takes
    std::size_t read_after_ = 0;   // the items from here on are read once this one is in turn
    std::size_t in_turn_ = 0;      // the item whose pieces are handed over now
    std::vector<std::unique_ptr<Piece>> slots_;  // per item: read ahead of its turn
    std::size_t held_ = 0;         // pieces in slots
    unsigned readers_left_ = 0;
    // Pieces of the items in turn, handed to the workers together.
    std::vector<std::unique_ptr<Piece>> batch_;
    std::uint64_t batch_bytes_ = 0;
    // Per item: 0 undecided, 1 deflated, 2 stored; set by the first piece's worker.
    std::unique_ptr<std::atomic<std::uint8_t>[]> decision_;

    std::vector<std::thread> readers_;
    std::vector<std::thread> workers_;

    // The writer's own: ready pieces taken from the front of pieces_ in one go, and the
    // budget of those used up, given back a batch at a time (counted in writer_pieces_).
    std::deque<std::unique_ptr<Piece>> taken_;
    // Used small pieces, handed to spent_ with the budget; a reader frees them.
    std::vector<std::unique_ptr<Piece>> retired_;
    std::uint64_t used_bytes_ = 0;
    std::size_t used_pieces_ = 0;
    std::size_t writer_pieces_ = 0;  // under the mutex: taken_ and the used ones
    // The piece the writer waits for, so that a worker wakes it only for that one.
    std::atomic<const Piece*> awaited_{nullptr};
    bool writer_waits_ = false;
};

}  // namespace twsupport::platform::zipio
