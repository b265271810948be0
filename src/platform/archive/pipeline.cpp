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

// Many tiny files must not pile up bookkeeping either.
constexpr std::size_t kMostPieces = 1024;
// The reader hands over, and a worker takes, small pieces up to this many bytes or pieces.
constexpr std::uint64_t kTakeBytes = 128 * 1024;
constexpr std::size_t kBatchPieces = 32;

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

}  // namespace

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
        scratch.resize(std::max(scratch.size(), n - n / 20));
        const std::size_t packed = libdeflate_deflate_compress(compressor_, data, n, scratch.data(), n - n / 20);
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
        scratch.resize(std::max(scratch.size(), bound));
        const std::size_t packed = libdeflate_deflate_compress(compressor_, data, n, scratch.data(), bound);
        if (packed == 0) error = EIO;
        return packed;
    }

    // The piece in scratch made the head of a longer stream, so that the next piece's
    // output follows it: its new size, or the errno that stopped it.
    std::size_t Reopen(std::size_t packed, int& error) {
        const std::size_t size = joiner_.Reopen(scratch.data(), packed, error);
        // Our own stream that does not inflate is a fault of ours, not of the file's.
        if (error == EINVAL) error = EIO;
        return size;
    }

    std::vector<unsigned char> scratch;  // the output, before it is cut to its size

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
      // Enough pieces for every worker and a few waiting for the writer; no more, so that
      // memory stays small whatever the files.
      budget_(std::clamp<std::uint64_t>(std::uint64_t{worker_count_} * 3 / 2 + 2, 8, 24) * kPieceSize),
      decision_(new std::atomic<std::uint8_t>[items.size() + 1]) {
    for (std::size_t i = 0; i <= items.size(); ++i) decision_[i].store(kUndecided);
}

Pipeline::~Pipeline() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    room_.notify_all();
    jobs_.notify_all();
    done_.notify_all();
    if (reader_.joinable()) reader_.join();
    for (auto& worker : workers_) {
        if (worker.joinable()) worker.join();
    }
}

bool Pipeline::Start(std::string& why) {
    try {
        for (unsigned i = 0; i < worker_count_; ++i) workers_.emplace_back([this] { Work(); });
        reader_ = std::thread([this] { ReadAll(); });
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
    jobs_.notify_all();
    return false;
}

void Pipeline::ReadAll() {
    for (std::size_t i = 0; i < items_.size(); ++i) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stop_) break;
        }
        try {
            ReadItem(i);
        } catch (const std::bad_alloc&) {
            Fail(i, ENOMEM);
        }
    }
    FlushBatch();
    std::lock_guard<std::mutex> lock(mutex_);
    reader_done_ = true;
    done_.notify_all();
}

bool Pipeline::WaitForRoom(std::uint64_t bytes) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stop_) return false;
        if (HasRoom(bytes, 0)) {
            in_flight_ += bytes;
            return true;
        }
    }
    // What the reader holds back must reach the workers before it waits for them.
    if (!FlushBatch()) return false;
    std::unique_lock<std::mutex> lock(mutex_);
    // Once it waits, it waits for a quarter of the pieces to go, not for each one: a
    // wake-up for every small file would cost the writer more than the file.
    wanted_ = bytes;
    reader_waiting_ = true;
    room_.wait(lock, [&] { return stop_ || HasRoom(bytes, kMostPieces / 4); });
    reader_waiting_ = false;
    if (stop_) return false;
    in_flight_ += bytes;
    return true;
}

bool Pipeline::HasRoom(std::uint64_t bytes, std::size_t spare_pieces) const {
    return in_flight_ == 0 ||
           (in_flight_ + bytes <= budget_ && pieces_.size() + spare_pieces < kMostPieces);
}

void Pipeline::Unreserve(std::uint64_t reserved) {
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        in_flight_ -= std::min(in_flight_, reserved);
        wake = reader_waiting_ && HasRoom(wanted_, kMostPieces / 4);
    }
    if (wake) room_.notify_one();
}

void Pipeline::Fail(std::size_t index, int error) {
    auto piece = std::make_unique<Piece>();
    piece->item = index;
    piece->failed = true;
    piece->error = error != 0 ? error : EIO;
    piece->ready = true;
    // Seen at once: the writer may be waiting for it, and a failed close looks ahead.
    if (Push(std::move(piece))) FlushBatch();
}

// Pieces go to the workers in batches: waking a worker for each small file would cost
// more than deflating it.
bool Pipeline::Push(std::unique_ptr<Piece> piece) {
    try {
        batch_.push_back(std::move(piece));
    } catch (const std::bad_alloc&) {
        Unreserve(piece->reserved);
        throw;
    }
    batch_bytes_ += batch_.back()->length;
    if (batch_.size() < kBatchPieces && batch_bytes_ < kTakeBytes) return true;
    return FlushBatch();
}

bool Pipeline::FlushBatch() {
    if (batch_.empty()) {
        std::lock_guard<std::mutex> lock(mutex_);
        return !stop_;
    }
    std::vector<std::unique_ptr<Piece>> batch = std::move(batch_);
    batch_.clear();
    const std::uint64_t bytes = batch_bytes_;
    batch_bytes_ = 0;
    std::size_t jobs = 0;
    bool ready = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stop_) {
            for (const auto& piece : batch) in_flight_ -= std::min<std::uint64_t>(in_flight_, piece->reserved);
            return false;
        }
        // Once in, a piece belongs to the workers and the writer: not touched again here.
        for (auto& piece : batch) {
            if (piece->ready) {
                ready = true;
            } else {
                queue_.push_back(piece.get());
                ++jobs;
            }
            pieces_.push_back(std::move(piece));
        }
    }
    // About one worker for each kTakeBytes of work.
    const std::size_t wake = std::min<std::size_t>(
        std::min<std::size_t>(jobs, worker_count_),
        std::max<std::uint64_t>(1, (bytes + kTakeBytes - 1) / kTakeBytes));
    if (jobs > 0 && wake >= worker_count_) {
        jobs_.notify_all();
    } else {
        for (std::size_t i = 0; i < wake; ++i) jobs_.notify_one();
    }
    if (ready) done_.notify_all();
    return true;
}

// The file is opened once, here, and read front to back; a file that grows meanwhile is
// cut at the size the open found, one that shrinks ends where its data ends.
void Pipeline::ReadItem(std::size_t index) {
    const PlannedItem& item = items_[index];
    FileInfo info;
    const int fd = OpenItem(item, opener_, info);
    if (fd < 0) {
        Fail(index, errno);
        return;
    }
    struct Closer {
        int fd;
        ~Closer() { CloseReadFile(fd); }
    } closer{fd};
    if (redactor_ && item.redact) {
        ReadScrubbedItem(index, fd, info);
        return;
    }

    const std::uint64_t size = info.size;
    const bool whole = size <= kPieceSize;
    std::uint64_t offset = 0;
    for (bool first = true;; first = false) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kPieceSize, size - offset));
        if (!WaitForRoom(want)) return;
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
        piece->input.resize(static_cast<std::size_t>(got));
        piece->length = static_cast<std::uint64_t>(got);
        piece->consumed = piece->length;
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
    constexpr std::size_t kMostGrowth = 4;

    const std::uint64_t size = info.size;
    std::uint64_t read_total = 0;  // of the file, into pieces or the carry
    std::uint64_t offset = 0;      // of the next piece in the file
    std::vector<unsigned char> carry;
    bool eof = false;
    bool scrub = true;
    bool utf16 = false;
    text::Redactor::Start start;  // of the next piece
    for (bool first = true;; first = false) {
        std::vector<unsigned char> buffer = std::move(carry);
        carry.clear();
        std::size_t cut = 0;
        text::Redactor::Start next_start;
        for (std::size_t grown = 0;; ++grown) {
            const auto want =
                static_cast<std::size_t>(std::min<std::uint64_t>(kPieceSize, size - read_total));
            if (want > 0) {
                if (!WaitForRoom(want)) return;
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

void Pipeline::Work() {
    std::unique_ptr<WorkerState> state;
    std::vector<Piece*> taken;
    for (;;) {
        taken.clear();
        {
            std::unique_lock<std::mutex> lock(mutex_);
            jobs_.wait(lock, [&] { return stop_ || !queue_.empty(); });
            if (stop_) return;
            // Small pieces a few at a time, so that waking up pays.
            std::uint64_t bytes = 0;
            do {
                bytes += queue_.front()->length;
                taken.push_back(queue_.front());
                queue_.pop_front();
            } while (!queue_.empty() && taken.size() < kBatchPieces &&
                     bytes + queue_.front()->length <= kTakeBytes);
        }
        for (Piece* piece : taken) {
            try {
                if (!state) state = std::make_unique<WorkerState>(level_);
                Compress(*piece, *state);
            } catch (const std::bad_alloc&) {
                piece->failed = true;
                piece->error = ENOMEM;
            }
            bool front = false;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                piece->ready = true;
                front = !pieces_.empty() && pieces_.front().get() == piece;
            }
            // The writer only ever waits for the front piece.
            if (front) done_.notify_all();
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
            piece.output.assign(state.scratch.begin(), state.scratch.begin() + static_cast<std::ptrdiff_t>(packed));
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
        piece.output.assign(state.scratch.begin(), state.scratch.begin() + static_cast<std::ptrdiff_t>(packed));
    }
    if (now == kDeflated) GiveBack(piece.input);
}

Piece* Pipeline::Front(std::size_t item) {
    std::unique_ptr<Piece> dropped;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (stop_) return nullptr;
        if (pieces_.empty()) {
            if (reader_done_) return nullptr;
            done_.wait(lock);
            continue;
        }
        Piece* front = pieces_.front().get();
        if (!front->ready) {
            done_.wait(lock);
            continue;
        }
        if (front->item < item) {
            // An item that the archive left out: its pieces go unread.
            in_flight_ -= std::min<std::uint64_t>(in_flight_, front->reserved);
            dropped = std::move(pieces_.front());
            pieces_.pop_front();
            const bool wake = reader_waiting_ && HasRoom(wanted_, kMostPieces / 4);
            lock.unlock();
            if (wake) room_.notify_one();
            GiveBack(dropped->input);
            dropped.reset();
            lock.lock();
            continue;
        }
        return front->item == item ? front : nullptr;
    }
}

void Pipeline::Pop() {
    std::unique_ptr<Piece> used;
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (pieces_.empty()) return;
        in_flight_ -= std::min<std::uint64_t>(in_flight_, pieces_.front()->reserved);
        used = std::move(pieces_.front());
        pieces_.pop_front();
        wake = reader_waiting_ && HasRoom(wanted_, kMostPieces / 4);
    }
    if (wake) room_.notify_one();
    GiveBack(used->input);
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
    for (const auto& piece : pieces_) {
        if (piece->ready && piece->failed) failed.emplace_back(piece->item, piece->error);
    }
    return failed;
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
