#include "platform/archive/pipeline.h"

#include <libdeflate.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>
#include <utility>

#include "platform/archive/deflate_join.h"
#include "platform/files/files.h"
#include "platform/syscalls.h"

namespace twsupport::platform::zipio {

namespace {

// Many tiny files must not pile up bookkeeping either; enough of them that a reader or a
// worker that the system keeps waiting does not hold the writer up.
constexpr std::size_t kMostPieces = 2048;
// The reader hands over, and a worker takes, small pieces up to this many bytes or pieces.
constexpr std::uint64_t kTakeBytes = 128 * 1024;
constexpr std::size_t kBatchPieces = 32;
constexpr unsigned kMostReaders = 8;
// A reader takes small files in runs of up to this many files or planned bytes: one hold on
// the budget and one hand-over for the run, not for each file.
constexpr std::size_t kRunFiles = 16;
constexpr std::uint64_t kRunBytes = kPieceSize;
// The writer gives the budget of the pieces it used back a batch at a time.
constexpr std::size_t kReturnPieces = 64;
constexpr std::uint64_t kReturnBytes = kPieceSize;
// Used small pieces left for the readers to free, at most.
constexpr std::size_t kMostSpent = 2 * kReturnPieces;
// A piece of a text to scrub grows, while no place to end it has come, to this many pieces.
constexpr std::size_t kMostGrowth = 4;

enum : std::uint8_t { kUndecided = 0, kDeflated = 1, kStored = 2 };

// Deflating must save at least about 5%; random data, media and archives are stored.
bool Gains(std::size_t packed, std::size_t length) {
    return length > 0 && packed < length - length / 20;
}

// Reads up to `size` bytes, fewer only at the end of the file; -1 on a failure.
std::int64_t ReadFully(int fd, unsigned char* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const auto n = sys::Read(fd, data + done, size - done);
        if (n < 0) return -1;
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<std::int64_t>(done);
}

// A file opened for reading, closed when the reading is done.
struct FileCloser {
    int fd;
    ~FileCloser() { CloseReadFile(fd); }
};

// The news that a file failed, in its place among the pieces.
std::unique_ptr<Piece> FailedPiece(std::size_t index, int error) {
    auto piece = std::make_unique<Piece>();
    piece->item = index;
    piece->failed = true;
    piece->error = error != 0 ? error : EIO;
    piece->ready = true;
    return piece;
}

// The piece holds the `got` bytes read into its input, all of them the file's.
void TakeRead(Piece& piece, std::int64_t got) {
    piece.input.resize(static_cast<std::size_t>(got));
    piece.length = static_cast<std::uint64_t>(got);
    piece.consumed = piece.length;
}

}  // namespace

// Output room that is never cleared: only the pages that deflate writes are touched, so a
// worker's room for a whole piece costs about what the piece packs to, not its size.
class Scratch {
public:
    unsigned char* Room(std::size_t size) {
        if (size > size_) {
            data_.reset(new unsigned char[size]);
            size_ = size;
        }
        return data_.get();
    }
    const unsigned char* data() const { return data_.get(); }

private:
    std::unique_ptr<unsigned char[]> data_;
    std::size_t size_ = 0;
};

// What each worker keeps between pieces: a whole-buffer compressor and what reopens its
// streams, each made when first needed.
struct WorkerState {
    explicit WorkerState(int level) : level_(level) {}
    ~WorkerState() {
        if (compressor_ != nullptr) libdeflate_free_compressor(compressor_);
    }
    WorkerState(const WorkerState&) = delete;
    WorkerState& operator=(const WorkerState&) = delete;

    // A whole file deflated into scratch: its size, or 0 when it would not save 5% (or
    // no compressor could be had).
    std::size_t PackWhole(const unsigned char* data, std::size_t n) {
        if (n == 0 || !Ready()) return 0;
        const std::size_t packed =
            libdeflate_deflate_compress(compressor_, data, n, scratch.Room(n - n / 20), n - n / 20);
        return packed > 0 && Gains(packed, n) ? packed : 0;
    }

    // A piece of a file deflated into scratch as a stream of its own, with room to reopen
    // it: its size, or the errno that stopped it.
    std::size_t PackPiece(const unsigned char* data, std::size_t n, int& error) {
        error = 0;
        if (!Ready()) {
            error = ENOMEM;
            return 0;
        }
        const std::size_t bound = libdeflate_deflate_compress_bound(compressor_, n) + kReopenedGrowth;
        const std::size_t packed = libdeflate_deflate_compress(compressor_, data, n, scratch.Room(bound), bound);
        if (packed == 0) error = EIO;
        return packed;
    }

    // The piece in scratch made the head of a longer stream, so that the next piece's
    // output follows it: its new size, or the errno that stopped it.
    std::size_t Reopen(std::size_t packed, int& error) {
        const std::size_t size = joiner_.Reopen(scratch.Room(0), packed, error);
        // Our own stream that does not inflate is a fault of ours, not of the file's.
        if (error == EINVAL) error = EIO;
        return size;
    }

    Scratch scratch;  // the output, before it is cut to its size

private:
    bool Ready() {
        if (compressor_ == nullptr) compressor_ = libdeflate_alloc_compressor(level_);
        return compressor_ != nullptr;
    }

    int level_;
    libdeflate_compressor* compressor_ = nullptr;
    DeflateJoiner joiner_;
};

Pipeline::Pipeline(const std::vector<PlannedItem>& items, int level, unsigned workers,
                   std::shared_ptr<const text::Redactor> redactor)
    : items_(items),
      redactor_(std::move(redactor)),
      level_(std::clamp(level, 1, 9)),
      worker_count_(std::max(1u, workers)),
      // Opening and reading are system calls, not compression: a few readers keep many
      // small files coming (with many files each system call's wait is what counts, not the
      // disk), and more would only contend for the same folder.
      reader_count_(std::min(kMostReaders, worker_count_)),
      parked_(std::make_unique<Parked[]>(worker_count_)),
      slots_(items.size()),
      decision_(new std::atomic<std::uint8_t>[items.size() + 1]) {
    for (std::size_t i = 0; i <= items.size(); ++i) decision_[i].store(kUndecided);
    batch_.reserve(kBatchPieces);
    idle_.reserve(worker_count_);
    room_waits_.reserve(reader_count_);
    turn_waits_.reserve(reader_count_);
}

Pipeline::~Pipeline() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    room_.notify_all();
    turn_.notify_all();
    WakeAllWorkers();
    done_.notify_all();
    for (auto& reader : readers_) {
        if (reader.joinable()) reader.join();
    }
    for (auto& worker : workers_) {
        if (worker.joinable()) worker.join();
    }
}

bool Pipeline::Start(std::string& why) {
    try {
        for (unsigned i = 0; i < worker_count_; ++i) workers_.emplace_back([this, i] { Work(i); });
        {
            std::lock_guard<std::mutex> lock(mutex_);
            readers_left_ = reader_count_;
        }
        for (unsigned i = 0; i < reader_count_; ++i) {
            try {
                readers_.emplace_back([this] { ReadAll(); });
            } catch (...) {
                if (i == 0) throw;
                // The readers that run take the items of those that could not start.
                Wake wake;
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    readers_left_ -= reader_count_ - i;
                    if (readers_left_ == 0) {
                        FlushLocked(wake);
                        ClaimWorkersLocked(wake);
                        reader_done_ = true;
                        wake.ready = true;
                    }
                }
                Notify(wake);
                break;
            }
        }
        return true;
    } catch (const std::system_error& e) {
        why = e.what();
    } catch (const std::bad_alloc&) {
        why = std::strerror(ENOMEM);
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    WakeAllWorkers();
    return false;
}

// Each reader takes the next item that no reader has taken; its own opener keeps the walk
// to the folder of its last file. A small file is read ahead of its turn, but not past a
// large one: the files after a large file are read once it is, as they always were.
void Pipeline::ReadAll() {
    FoundFiles opener;
    for (;;) {
        std::size_t i = 0;
        std::size_t count = 1;
        std::uint64_t planned = 0;
        std::size_t after = 0;  // reading begins once the items before this are handed over
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stop_ || next_item_ >= items_.size()) break;
            i = next_item_;
            after = read_after_;
            if (items_[i].size > kPieceSize) {
                after = i;
                read_after_ = i + 1;
            } else {
                planned = items_[i].size;
                while (count < kRunFiles && i + count < items_.size() &&
                       items_[i + count].size <= kPieceSize &&
                       planned + items_[i + count].size <= kRunBytes) {
                    planned += items_[i + count].size;
                    ++count;
                }
            }
            next_item_ = i + count;
        }
        if (items_[i].size > kPieceSize) {
            try {
                if (WaitForTurn(after)) ReadItem(i, opener);
            } catch (const std::bad_alloc&) {
                Fail(i, ENOMEM);
            }
        } else if (WaitForTurn(after)) {
            ReadRun(i, count, planned, opener);
        }
    }
    Wake wake;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (--readers_left_ == 0) {
            if (!stop_) FlushLocked(wake);
            ClaimWorkersLocked(wake);
            reader_done_ = true;
            wake.ready = true;
        }
    }
    Notify(wake);
}

bool Pipeline::RoomFor(std::size_t index, std::uint64_t bytes, std::size_t spare_pieces) const {
    return index == in_turn_ ? HasRoom(bytes, spare_pieces) : HasRoomAhead(bytes, spare_pieces);
}

bool Pipeline::WaitForRoom(std::size_t index, std::uint64_t bytes, std::size_t pieces) {
    const std::size_t spare = pieces > 0 ? pieces - 1 : 0;
    std::vector<std::unique_ptr<Piece>> spent;  // freed once the mutex is let go
    std::unique_lock<std::mutex> lock(mutex_);
    TakeSpentLocked(spent);
    if (stop_) return false;
    if (!RoomFor(index, bytes, spare)) {
        // What waits in the batch must reach the workers before this reader waits for them.
        Wake wake;
        FlushLocked(wake);
        ClaimWorkersLocked(wake);
        lock.unlock();
        Notify(wake);
        lock.lock();
        // Once it waits, it waits for a quarter of the pieces to go, not for each one: a
        // wake-up for every small file would cost the writer more than the file.
        room_waits_.push_back(index);
        room_.wait(lock, [&] { return stop_ || RoomFor(index, bytes, spare + kMostPieces / 4); });
        room_waits_.erase(std::find(room_waits_.begin(), room_waits_.end(), index));
        if (stop_) return false;
    }
    in_flight_ += bytes;
    peak_in_flight_ = std::max(peak_in_flight_, in_flight_);
    return true;
}

bool Pipeline::WaitForTurn(std::size_t index) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!stop_ && in_turn_ < index) {
        Wake wake;
        FlushLocked(wake);
        ClaimWorkersLocked(wake);
        lock.unlock();
        Notify(wake);
        lock.lock();
        turn_waits_.push_back(index);
        turn_.wait(lock, [&] { return stop_ || in_turn_ >= index; });
        turn_waits_.erase(std::find(turn_waits_.begin(), turn_waits_.end(), index));
    }
    return !stop_;
}

std::size_t Pipeline::PiecesHeld() const {
    return pieces_.size() + batch_.size() + held_ + writer_pieces_;
}

bool Pipeline::HasRoom(std::uint64_t bytes, std::size_t spare_pieces) const {
    return in_flight_ == 0 || (in_flight_ + bytes <= budget_ && PiecesHeld() + spare_pieces < kMostPieces);
}

// The reader in turn may hold kMostGrowth pieces of a text to scrub and want one more;
// readers ahead of it leave that much, and half the pieces, so that it never waits for them.
bool Pipeline::HasRoomAhead(std::uint64_t bytes, std::size_t spare_pieces) const {
    return in_flight_ + bytes + (kMostGrowth + 1) * kPieceSize <= budget_ &&
           PiecesHeld() + spare_pieces < kMostPieces / 2;
}

// Readers wake only when the one in turn, or one ahead, may go on: not for every piece.
bool Pipeline::RoomCame() const {
    if (room_waits_.empty()) return false;
    if (std::find(room_waits_.begin(), room_waits_.end(), in_turn_) != room_waits_.end()) {
        return HasRoom(kPieceSize, kMostPieces / 4);
    }
    return HasRoomAhead(kPieceSize, kMostPieces / 4);
}

void Pipeline::Unreserve(std::uint64_t reserved) {
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        in_flight_ -= std::min(in_flight_, reserved);
        wake = RoomCame();
    }
    if (wake) room_.notify_all();
}

void Pipeline::Fail(std::size_t index, int error) { Push(FailedPiece(index, error)); }

// Pieces go to the workers in batches: waking a worker for each small file would cost
// more than deflating it.
bool Pipeline::Push(std::unique_ptr<Piece> piece) {
    Wake wake;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stop_) {
            in_flight_ -= std::min<std::uint64_t>(in_flight_, piece->reserved);
            return false;
        }
        PushLocked(std::move(piece), wake);
        ClaimWorkersLocked(wake);
    }
    Notify(wake);
    return true;
}

bool Pipeline::PushAll(std::vector<std::unique_ptr<Piece>>& pieces, std::uint64_t unreserve) {
    Wake wake;
    bool room = false;
    bool stopped = false;
    std::vector<std::unique_ptr<Piece>> spent;  // freed here, once the mutex is let go
    {
        std::lock_guard<std::mutex> lock(mutex_);
        TakeSpentLocked(spent);
        in_flight_ -= std::min(in_flight_, unreserve);
        stopped = stop_;
        for (auto& piece : pieces) {
            if (stopped) {
                in_flight_ -= std::min<std::uint64_t>(in_flight_, piece->reserved);
            } else {
                PushLocked(std::move(piece), wake);
            }
        }
        if (unreserve > 0 || stopped) room = RoomCame();
        ClaimWorkersLocked(wake);
    }
    pieces.clear();
    if (room) room_.notify_all();
    Notify(wake);
    return !stopped;
}

void Pipeline::PushLocked(std::unique_ptr<Piece> piece, Wake& wake) {
    if (piece->item != in_turn_) {
        // Only a small file is read ahead of its turn, whole: one piece. It waits in its slot
        // for its turn, but the workers may take it at once: a reader that is slow with the
        // file in turn must not leave them idle.
        if (!piece->ready) {
            queue_.push_back(piece.get());
            piece->queued = true;
            ++wake.jobs;
            wake.bytes += piece->length;
        }
        slots_[piece->item] = std::move(piece);
        ++held_;
        return;
    }
    const bool ends = piece->last || piece->failed;
    Enqueue(std::move(piece), wake);
    if (ends) Advance(wake);
}

void Pipeline::Advance(Wake& wake) {
    ++in_turn_;
    while (in_turn_ < slots_.size() && slots_[in_turn_]) {
        --held_;
        Enqueue(std::move(slots_[in_turn_]), wake);
        ++in_turn_;
    }
    wake.turn = std::any_of(turn_waits_.begin(), turn_waits_.end(),
                            [&](std::size_t index) { return index <= in_turn_; });
    // A reader that waited for room ahead is now in turn, with the whole budget.
    wake.room = std::find(room_waits_.begin(), room_waits_.end(), in_turn_) != room_waits_.end();
}

// The batch never grows past kBatchPieces, so that adding to it cannot fail.
void Pipeline::Enqueue(std::unique_ptr<Piece> piece, Wake& wake) {
    // A failure is seen at once: the writer may be waiting for it, and a failed close
    // looks ahead.
    const bool failed = piece->failed;
    batch_bytes_ += piece->length;
    batch_.push_back(std::move(piece));
    if (failed || batch_.size() >= kBatchPieces || batch_bytes_ >= kTakeBytes) FlushLocked(wake);
}

void Pipeline::FlushLocked(Wake& wake) {
    // A writer that found nothing at all waits for a front to come.
    if (writer_waits_ && pieces_.empty() && !batch_.empty()) wake.ready = true;
    // Once in, a piece belongs to the workers and the writer: no reader touches it again.
    for (auto& piece : batch_) {
        if (piece->ready) {
            wake.ready = true;
        } else if (!piece->queued) {
            queue_.push_back(piece.get());
            ++wake.jobs;
        }
        pieces_.push_back(std::move(piece));
    }
    wake.bytes += batch_bytes_;
    batch_.clear();
    batch_bytes_ = 0;
}

void Pipeline::ClaimWorkersLocked(Wake& wake) {
    if (wake.jobs == 0) return;
    // About one worker for each kTakeBytes of work.
    std::size_t want = std::min<std::size_t>(
        std::min<std::size_t>(wake.jobs, kWakeAtOnce - wake.woken),
        std::max<std::uint64_t>(1, (wake.bytes + kTakeBytes - 1) / kTakeBytes));
    // The one parked last goes first: its cache is the warmest.
    while (want > 0 && !idle_.empty()) {
        const unsigned worker = idle_.back();
        idle_.pop_back();
        parked_[worker].woken = true;
        wake.workers[wake.woken++] = worker;
        --want;
    }
}

void Pipeline::Notify(const Wake& wake) {
    for (std::size_t i = 0; i < wake.woken; ++i) parked_[wake.workers[i]].wake.notify_one();
    if (wake.ready) done_.notify_all();
    if (wake.turn) turn_.notify_all();
    if (wake.room) room_.notify_all();
}

// Once stop_ is set: every worker sees it, parked or not.
void Pipeline::WakeAllWorkers() {
    for (unsigned i = 0; i < worker_count_; ++i) parked_[i].wake.notify_one();
}

// The file is opened once, here, and read front to back; a file that grows meanwhile is
// cut at the size the open found, one that shrinks ends where its data ends.
void Pipeline::ReadItem(std::size_t index, FoundFiles& opener) {
    FileInfo info;
    const int fd = OpenItem(items_[index], opener, info);
    if (fd < 0) {
        Fail(index, errno);
        return;
    }
    ReadOpened(index, fd, info);
}

// A run of small files: the budget is held for their planned sizes at once, each file is
// read whole, and the pieces go on together. What was read is handed on before anything
// that could wait: a file that has grown since it was planned is read as one of its own.
void Pipeline::ReadRun(std::size_t first, std::size_t count, std::uint64_t planned, FoundFiles& opener) {
    if (!WaitForRoom(first, planned, count)) return;
    const std::size_t end = first + count;
    std::uint64_t held = planned;  // of the budget: for the files not yet read, and what they left
    std::vector<std::unique_ptr<Piece>> pieces;
    // Hands on what was read, giving back what is held beyond the files from `next` on.
    auto hand_on = [&](std::size_t next) {
        std::uint64_t still = 0;
        for (std::size_t i = next; i < end; ++i) still += items_[i].size;
        const std::uint64_t spare = held - std::min(held, still);
        held -= spare;
        return PushAll(pieces, spare);
    };
    auto failed = [&](std::size_t index, int error) {
        pieces.push_back(FailedPiece(index, error));
    };
    try {
        pieces.reserve(count);
    } catch (const std::bad_alloc&) {
        Unreserve(held);
        for (std::size_t index = first; index < end; ++index) Fail(index, ENOMEM);
        return;
    }
    for (std::size_t index = first; index < end; ++index) {
        const PlannedItem& item = items_[index];
        FileInfo info;
        const int fd = OpenItem(item, opener, info);
        if (fd < 0) {
            failed(index, errno);
            continue;
        }
        if (info.size > item.size) {
            // Grown since it was planned: what the budget holds for it goes back, and the
            // file is read as one of its own (in its turn, when it is no longer small).
            if (!hand_on(index + 1)) {
                CloseReadFile(fd);
                return;
            }
            try {
                ReadOpened(index, fd, info);
            } catch (const std::bad_alloc&) {
                Fail(index, ENOMEM);
            }
            continue;
        }
        const FileCloser closer{fd};
        const auto want = static_cast<std::size_t>(info.size);
        std::unique_ptr<Piece> piece;
        try {
            piece = std::make_unique<Piece>();
            piece->input = TakeBuffer(want);
        } catch (const std::bad_alloc&) {
            piece.reset();
            failed(index, ENOMEM);
            continue;
        }
        const std::int64_t got = ReadFully(fd, piece->input.data(), want);
        if (got < 0) {
            failed(index, errno);
            continue;
        }
        held -= std::min<std::uint64_t>(held, want);
        piece->item = index;
        piece->reserved = want;
        TakeRead(*piece, got);
        piece->first = true;
        piece->last = true;
        piece->whole = true;
        piece->file_size = info.size;
        piece->mtime = info.modified;
        if (redactor_ && item.redact) {
            // Read whole, a text to scrub is one piece: told apart from binary data, and
            // UTF-16LE from bytes, as the scrubbing reader tells its first piece.
            const std::string_view text(reinterpret_cast<const char*>(piece->input.data()), piece->input.size());
            piece->redact = !text::LooksBinary(text);
            piece->utf16 = text::IsUtf16LeText(text);
        }
        pieces.push_back(std::move(piece));
    }
    hand_on(end);
}

void Pipeline::ReadOpened(std::size_t index, int fd, const FileInfo& info) {
    const PlannedItem& item = items_[index];
    const FileCloser closer{fd};
    // A large file goes through the pipeline in its turn, piece after piece; only a small
    // one is read ahead, whole (also one planned small that has grown since).
    if (info.size > kPieceSize && !WaitForTurn(index)) return;
    if (redactor_ && item.redact) {
        ReadScrubbedItem(index, fd, info);
        return;
    }

    const std::uint64_t size = info.size;
    const bool whole = size <= kPieceSize;
    std::uint64_t offset = 0;
    for (bool first = true;; first = false) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kPieceSize, size - offset));
        if (!WaitForRoom(index, want)) return;
        std::unique_ptr<Piece> piece;
        try {
            piece = std::make_unique<Piece>();
            piece->input = TakeBuffer(want);
        } catch (const std::bad_alloc&) {
            Unreserve(want);  // else the budget would stay short for good
            throw;
        }
        piece->item = index;
        piece->reserved = want;
        const std::int64_t got = ReadFully(fd, piece->input.data(), want);
        if (got < 0) {
            const int error = errno;
            Unreserve(want);
            Fail(index, error);
            return;
        }
        TakeRead(*piece, got);
        piece->offset = offset;
        piece->first = first;
        piece->whole = whole;
        piece->last = whole || offset + static_cast<std::uint64_t>(got) >= size ||
                      static_cast<std::size_t>(got) < want;
        if (first) {
            piece->file_size = size;
            piece->mtime = info.modified;
        }
        offset += static_cast<std::uint64_t>(got);
        const bool last = piece->last;
        if (!Push(std::move(piece)) || last) return;
    }
}

// A text to scrub: pieces end where SafeCut says (after a line, or after a key block), what
// follows waits for the next piece. A piece grows while no such place has come, up to
// kMostGrowth pieces' worth, then ends where LongLineCut says, inside the line. The first
// piece tells binary data (left as it is) and UTF-16LE texts (cut between whole characters).
void Pipeline::ReadScrubbedItem(std::size_t index, int fd, const FileInfo& info) {
    std::uint64_t reserved = 0;  // held by the budget for what no piece has taken yet
    try {
        ReadScrubbedPieces(index, fd, info, reserved);
    } catch (const std::bad_alloc&) {
        Unreserve(reserved);
        throw;
    }
}

void Pipeline::ReadScrubbedPieces(std::size_t index, int fd, const FileInfo& info,
                                  std::uint64_t& reserved) {
    const std::uint64_t size = info.size;
    std::uint64_t read_total = 0;  // of the file, into pieces or the carry
    std::uint64_t offset = 0;      // of the next piece in the file
    std::vector<unsigned char> carry;
    bool eof = false;
    bool scrub = true;
    bool utf16 = false;
    text::Redactor::Start start;  // of the next piece
    for (bool first = true;; first = false) {
        // A piece is read into a buffer of the pool, after what the last one left, when the
        // file has that much more; only one that grows past it (a long line) leaves the pool.
        std::vector<unsigned char> buffer;
        if (carry.size() < kPieceSize && carry.size() + (size - read_total) >= kPieceSize) {
            buffer = TakeBuffer(kPieceSize);
            buffer.assign(carry.begin(), carry.end());
        } else {
            buffer = std::move(carry);
        }
        carry.clear();
        std::size_t cut = 0;
        text::Redactor::Start next_start;
        for (std::size_t grown = 0;; ++grown) {
            const std::size_t room = grown == 0 && buffer.size() < kPieceSize ? kPieceSize - buffer.size() : kPieceSize;
            const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(room, size - read_total));
            if (want > 0) {
                if (!WaitForRoom(index, want)) return;
                reserved += want;
                const std::size_t at = buffer.size();
                buffer.resize(at + want);
                const std::int64_t got = ReadFully(fd, buffer.data() + at, want);
                if (got < 0) {
                    const int error = errno;
                    Unreserve(reserved);
                    reserved = 0;
                    Fail(index, error);
                    return;
                }
                buffer.resize(at + static_cast<std::size_t>(got));
                read_total += static_cast<std::uint64_t>(got);
                if (static_cast<std::size_t>(got) < want) eof = true;
            }
            if (want == 0 || read_total >= size) eof = true;
            const std::string_view text(reinterpret_cast<const char*>(buffer.data()), buffer.size());
            if (first && grown == 0) {
                scrub = !text::LooksBinary(text);
                utf16 = text::IsUtf16LeText(text);
            }
            if (eof || !scrub) {
                cut = buffer.size();
                break;
            }
            // The byte-order mark reads as a character of its own: it comes back the same.
            const auto form = utf16 ? text::Redactor::Form::Utf16Le : text::Redactor::Form::Bytes;
            cut = redactor_->SafeCut(text, text.size(), form, start);
            if (cut > 0) break;
            if (grown + 1 >= kMostGrowth || buffer.size() >= kMostGrowth * kPieceSize) {
                const auto long_cut = redactor_->LongLineCut(text, form, start);
                cut = long_cut.at;
                next_start = long_cut.next;
                break;
            }
        }
        carry.assign(buffer.begin() + static_cast<std::ptrdiff_t>(cut), buffer.end());
        buffer.resize(cut);

        auto piece = std::make_unique<Piece>();
        piece->item = index;
        piece->reserved = std::min<std::uint64_t>(reserved, buffer.size());
        reserved -= piece->reserved;
        piece->length = buffer.size();
        piece->consumed = buffer.size();
        piece->offset = offset;
        piece->first = first;
        piece->last = eof && carry.empty();
        piece->whole = first && piece->last;
        piece->redact = scrub;
        piece->utf16 = utf16;
        piece->start = std::move(start);
        start = std::move(next_start);
        if (first) {
            piece->file_size = size;
            piece->mtime = info.modified;
        }
        piece->input = std::move(buffer);
        offset += piece->consumed;
        const bool last = piece->last;
        if (piece->last && reserved > 0) {
            // The file was shorter than its size: what was held for the rest goes back.
            Unreserve(reserved);
            reserved = 0;
        }
        if (!Push(std::move(piece)) || last) return;
    }
}

void Pipeline::Work(unsigned index) {
    Parked& parked = parked_[index];
    std::unique_ptr<WorkerState> state;
    std::vector<Piece*> taken;
    for (;;) {
        taken.clear();
        Wake more;  // what this worker leaves calls the next one
        {
            std::unique_lock<std::mutex> lock(mutex_);
            while (!stop_ && queue_.empty()) {
                parked.woken = false;
                idle_.push_back(index);
                parked.wake.wait(lock, [&] { return stop_ || parked.woken; });
                if (!parked.woken) idle_.erase(std::find(idle_.begin(), idle_.end(), index));
            }
            if (stop_) return;
            // Small pieces a few at a time, so that waking up pays.
            std::uint64_t bytes = 0;
            do {
                bytes += queue_.front()->length;
                taken.push_back(queue_.front());
                queue_.pop_front();
            } while (!queue_.empty() && taken.size() < kBatchPieces &&
                     bytes + queue_.front()->length <= kTakeBytes);
            if (!queue_.empty()) {
                more.jobs = 1;
                ClaimWorkersLocked(more);
            }
        }
        Notify(more);
        for (Piece* piece : taken) {
            try {
                if (!state) state = std::make_unique<WorkerState>(level_);
                Compress(*piece, *state);
            } catch (const std::bad_alloc&) {
                piece->failed = true;
                piece->error = ENOMEM;
            }
            // The writer only ever waits for the front piece, and says which: it sees this
            // piece ready, or this worker sees it waiting (both sequentially consistent).
            piece->ready.store(true);
            if (awaited_.load() == piece) {
                { std::lock_guard<std::mutex> lock(mutex_); }
                done_.notify_all();
            }
        }
    }
}

void Pipeline::Compress(Piece& piece, WorkerState& state) {
    if (piece.redact && redactor_) {
        std::string scrubbed;
        const std::string_view text(reinterpret_cast<const char*>(piece.input.data()), piece.input.size());
        if (redactor_->Apply(text, scrubbed, piece.counts,
                             piece.utf16 ? text::Redactor::Form::Utf16Le : text::Redactor::Form::Bytes,
                             piece.start)) {
            piece.input.assign(scrubbed.begin(), scrubbed.end());
            piece.length = piece.input.size();
        }
    }
    const std::size_t n = piece.input.size();
    piece.crc = libdeflate_crc32(0, piece.input.data(), n);
    auto& decision = decision_[piece.item];
    if (items_[piece.item].store) {
        decision.store(kStored);
        return;
    }

    if (piece.whole) {
        // The whole file at once; an output that would not save 5% does not fit and the
        // file is stored.
        const std::size_t packed = state.PackWhole(piece.input.data(), n);
        piece.gains = packed > 0;
        decision.store(piece.gains ? kDeflated : kStored);
        if (piece.gains) {
            piece.output.assign(state.scratch.data(), state.scratch.data() + packed);
            GiveBack(piece.input);
        }
        return;
    }

    if (!piece.first && decision.load() == kStored) return;
    int error = 0;
    std::size_t packed = state.PackPiece(piece.input.data(), n, error);
    if (piece.first && error == 0) {
        piece.gains = Gains(packed, n);
        decision.store(piece.gains ? kDeflated : kStored);
    }
    const std::uint8_t now = decision.load();
    if (error == 0 && now != kStored && !piece.last) packed = state.Reopen(packed, error);
    if (error != 0) {
        piece.failed = true;
        piece.error = error;
        return;
    }
    if (now != kStored) {
        piece.output.assign(state.scratch.data(), state.scratch.data() + packed);
    }
    if (now == kDeflated) GiveBack(piece.input);
}

Piece* Pipeline::Front(std::size_t item) {
    for (;;) {
        while (!taken_.empty() && taken_.front()->item < item) {
            // An item that the archive left out: its pieces go unread.
            std::unique_ptr<Piece> dropped = std::move(taken_.front());
            taken_.pop_front();
            used_bytes_ += dropped->reserved;
            ++used_pieces_;
            GiveBack(dropped->input);
        }
        if (!taken_.empty()) return taken_.front()->item == item ? taken_.front().get() : nullptr;
        bool room = false;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // Nothing is held while the writer waits.
            ReturnUsedLocked();
            room = RoomCame();
            for (;;) {
                if (stop_) break;
                if (!pieces_.empty()) {
                    const Piece* front = pieces_.front().get();
                    awaited_.store(front);
                    if (front->ready.load()) break;
                } else if (reader_done_) {
                    break;
                }
                if (room) {
                    lock.unlock();
                    room_.notify_all();
                    room = false;
                    lock.lock();
                    continue;
                }
                writer_waits_ = true;
                done_.wait(lock);
                writer_waits_ = false;
            }
            awaited_.store(nullptr);
            if (stop_) return nullptr;
            // The ready pieces at the front, taken in one go.
            while (!pieces_.empty() && pieces_.front()->ready.load()) {
                taken_.push_back(std::move(pieces_.front()));
                pieces_.pop_front();
                ++writer_pieces_;
            }
        }
        retired_.clear();
        if (room) room_.notify_all();
        if (taken_.empty()) return nullptr;  // the readers are done
    }
}

void Pipeline::Pop() {
    if (taken_.empty()) return;
    std::unique_ptr<Piece> used = std::move(taken_.front());
    taken_.pop_front();
    used_bytes_ += used->reserved;
    ++used_pieces_;
    if (used->whole && used->input.capacity() < kPieceSize) {
        // A small file's piece is freed by a reader: the writer, which all wait for, would
        // spend a good part of its time in free() with many of them.
        retired_.push_back(std::move(used));
    } else {
        GiveBack(used->input);
        used.reset();
    }
    if (used_pieces_ >= kReturnPieces || used_bytes_ >= kReturnBytes) ReturnUsed();
}

void Pipeline::ReturnUsedLocked() {
    in_flight_ -= std::min(in_flight_, used_bytes_);
    writer_pieces_ -= std::min(writer_pieces_, used_pieces_);
    used_bytes_ = 0;
    used_pieces_ = 0;
    // Once the readers are done, or while they are slow to come, the writer frees them
    // itself (after letting the mutex go), so that they cannot pile up.
    if (reader_done_ || spent_.size() >= kMostSpent) return;
    if (spent_.empty()) {
        spent_.swap(retired_);
    } else {
        for (auto& piece : retired_) spent_.push_back(std::move(piece));
        retired_.clear();
    }
}

void Pipeline::TakeSpentLocked(std::vector<std::unique_ptr<Piece>>& out) {
    if (out.empty()) {
        out.swap(spent_);
    } else {
        for (auto& piece : spent_) out.push_back(std::move(piece));
        spent_.clear();
    }
}

void Pipeline::ReturnUsed() {
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ReturnUsedLocked();
        wake = RoomCame();
    }
    retired_.clear();
    if (wake) room_.notify_all();
}

std::vector<unsigned char> Pipeline::TakeBuffer(std::size_t size) {
    std::vector<unsigned char> buffer;
    if (size < kPieceSize) {
        buffer.resize(size);  // a small file: exactly its size
        return buffer;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!spare_.empty()) {
            buffer = std::move(spare_.back());
            spare_.pop_back();
        }
    }
    if (buffer.capacity() < kPieceSize) buffer.reserve(kPieceSize);
    buffer.resize(size);
    return buffer;
}

void Pipeline::GiveBack(std::vector<unsigned char>& buffer) {
    std::vector<unsigned char> taken = std::move(buffer);
    buffer = {};
    if (taken.capacity() != kPieceSize) return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (spare_.size() < budget_ / kPieceSize + 2) spare_.push_back(std::move(taken));
}

std::vector<std::pair<std::size_t, int>> Pipeline::FailedAhead() {
    std::vector<std::pair<std::size_t, int>> failed;
    std::lock_guard<std::mutex> lock(mutex_);
    auto look = [&](const std::unique_ptr<Piece>& piece) {
        if (piece && piece->ready && piece->failed) failed.emplace_back(piece->item, piece->error);
    };
    for (const auto& piece : taken_) look(piece);
    for (const auto& piece : pieces_) look(piece);
    for (const auto& piece : batch_) look(piece);
    for (std::size_t i = in_turn_; i < next_item_ && i < slots_.size(); ++i) look(slots_[i]);
    return failed;
}

std::uint64_t Pipeline::PeakInFlight() {
    std::lock_guard<std::mutex> lock(mutex_);
    return peak_in_flight_;
}

int OpenItem(const PlannedItem& item, FoundFiles& found, FileInfo& info) {
    if (item.written) return OpenWrittenFile(item.path, *item.written, info);
    return item.found ? found.Open(item.path, info) : OpenRegularFile(item.path, info);
}

bool DeflateGains(std::string_view head, int level) {
    const std::size_t n = std::min<std::size_t>(head.size(), kPieceSize);
    if (n == 0) return false;
    const auto* data = reinterpret_cast<const unsigned char*>(head.data());
    WorkerState state(std::clamp(level, 1, 9));
    return state.PackWhole(data, n) > 0;
}

}  // namespace twsupport::platform::zipio
