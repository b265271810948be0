#include "platform/archive/output.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>
#include <system_error>
#include <thread>

#include "platform/files/files.h"
#include "platform/syscalls.h"

namespace twsupport::platform::zipio {
namespace {

// libzip writes in 8 KiB pieces and rewrites each local header; a large buffer keeps the
// number of system calls low.
constexpr std::size_t kBufferSize = 1024 * 1024;

// The names of the temporaries below: "." + the archive's name + "." + 16 hex digits.
constexpr const char* kPartPattern = ".*.????????????????.part";

// Windows takes both separators; elsewhere a "\\" is part of a name.
#if defined(_WIN32)
constexpr const char* kSeparators = "/\\";
#else
constexpr const char* kSeparators = "/";
#endif

std::string FolderOf(const std::string& path) {
    const auto slash = path.find_last_of(kSeparators);
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
    const auto slash = path.find_last_of(kSeparators);
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// Follows the writer through the temporary on a thread of its own: what libzip will not
// write again is hashed from the page cache and sent on its way to the disk, so that
// neither the checksum nor the commit's fsync waits for the whole archive at the end.
// libzip goes back only to rewrite the local header of the entry it is writing, so all
// before that header is final.
struct ArchiveOutput::Hasher {
    static constexpr std::size_t kChunk = 1024 * 1024;

    explicit Hasher(int descriptor) : fd(descriptor) {}
    ~Hasher() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stop = true;
        }
        changed.notify_all();
        if (thread.joinable()) thread.join();
    }
    Hasher(const Hasher&) = delete;
    Hasher& operator=(const Hasher&) = delete;

    void Start() { thread = std::thread([this] { Run(); }); }

    void Advance(std::uint64_t to) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (to <= stable) return;
            stable = to;
        }
        changed.notify_all();
    }

    // The archive is written again from its start.
    void Restart() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++pass;
            stable = hashed = 0;
            broken = false;
        }
        changed.notify_all();
    }

    // The digest of the first `size` bytes, once they are all hashed; "" when a read failed.
    std::string Finish(std::uint64_t size) {
        Advance(size);
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return broken || hashed >= size; });
        return !broken && hashed == size && digest.ok() ? digest.Hex() : "";
    }

    // The digest is this thread's alone while bytes are left to hash; Finish reads it only
    // once all are.
    void Run() {
        std::vector<unsigned char> buffer(kChunk);
        std::uint64_t digest_pass = 0;
        for (;;) {
            std::uint64_t from = 0;
            std::uint64_t to = 0;
            std::uint64_t my_pass = 0;
            {
                std::unique_lock<std::mutex> lock(mutex);
                changed.wait(lock, [&] { return stop || (!broken && stable > hashed); });
                if (stop) return;
                from = hashed;
                to = std::min<std::uint64_t>(stable, from + kChunk);
                my_pass = pass;
            }
            if (my_pass != digest_pass) {
                digest = Sha256();
                digest_pass = my_pass;
            }
            const auto length = static_cast<std::size_t>(to - from);
            std::size_t done = 0;
            while (done < length) {
                const auto n = ReadAt(fd, buffer.data() + done, length - done, from + done);
                if (n <= 0) break;
                done += static_cast<std::size_t>(n);
            }
            if (done == length) digest.Update(buffer.data(), length);
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (my_pass != pass) continue;  // written over meanwhile
                if (done < length) {
                    broken = true;
                } else {
                    hashed = to;
                }
            }
            changed.notify_all();
            if (done == length) StartWriteback(fd, from, length);
        }
    }

    const int fd;
    std::mutex mutex;
    std::condition_variable changed;
    std::uint64_t stable = 0;  // written and final up to here
    std::uint64_t hashed = 0;
    std::uint64_t pass = 0;
    bool broken = false;
    bool stop = false;
    Sha256 digest;
    std::thread thread;
};

ArchiveOutput::ArchiveOutput(std::string destination, unsigned mode)
    : destination_(std::move(destination)), mode_(mode) {
    zip_error_init(&error_);
}

ArchiveOutput::~ArchiveOutput() {
    Discard();
    if (held_ >= 0) CloseReadFile(held_);
    zip_error_fini(&error_);
}

zip_source_t* ArchiveOutput::MakeSource(zip_error_t* error) {
    return zip_source_function_create(&ArchiveOutput::Callback, this, error);
}

zip_int64_t ArchiveOutput::Callback(void* self, void* data, zip_uint64_t length,
                                    zip_source_cmd_t command) {
    return static_cast<ArchiveOutput*>(self)->Handle(data, length, command);
}

zip_int64_t ArchiveOutput::Handle(void* data, zip_uint64_t length, zip_source_cmd_t command) {
    switch (command) {
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(
                ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR,
                ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_SUPPORTS,
                ZIP_SOURCE_BEGIN_WRITE, ZIP_SOURCE_COMMIT_WRITE, ZIP_SOURCE_ROLLBACK_WRITE,
                ZIP_SOURCE_WRITE, ZIP_SOURCE_SEEK_WRITE, ZIP_SOURCE_TELL_WRITE, ZIP_SOURCE_REMOVE, -1);
        case ZIP_SOURCE_STAT:
            // Every build starts a new archive: tell libzip that there is none yet.
            zip_error_set(&error_, ZIP_ER_READ, ENOENT);
            return -1;
        case ZIP_SOURCE_BEGIN_WRITE:
            return Begin() ? 0 : -1;
        case ZIP_SOURCE_WRITE:
            return Write(data, length) ? static_cast<zip_int64_t>(length) : -1;
        case ZIP_SOURCE_SEEK_WRITE: {
            const zip_int64_t offset =
                zip_source_seek_compute_offset(position_, size_, data, length, &error_);
            if (offset < 0) return -1;
            if (static_cast<std::uint64_t>(offset) < position_) {
                final_ = std::max<std::uint64_t>(final_, static_cast<std::uint64_t>(offset));
            }
            position_ = static_cast<std::uint64_t>(offset);
            return 0;
        }
        case ZIP_SOURCE_TELL_WRITE:
            return static_cast<zip_int64_t>(position_);
        case ZIP_SOURCE_COMMIT_WRITE:
            return Commit() ? 0 : -1;
        case ZIP_SOURCE_ROLLBACK_WRITE:
            KeepForRetry();
            return 0;
        case ZIP_SOURCE_REMOVE:
            // Only asked for an archive without members, which the build never commits;
            // nothing of ours exists at the destination.
            return 0;
        case ZIP_SOURCE_CLOSE:
        case ZIP_SOURCE_FREE:
            return 0;
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&error_, data, length);
        default:
            zip_error_set(&error_, ZIP_ER_OPNOTSUPP, 0);
            return -1;
    }
}

zip_int64_t ArchiveOutput::Fail(const char* step, int zip_code) {
    const int saved = errno != 0 ? errno : EIO;
    if (sys_error_ == 0) {
        sys_error_ = saved;
        failed_step_ = step;
    }
    zip_error_set(&error_, zip_code, saved);
    return -1;
}

bool ArchiveOutput::Begin() {
    position_ = size_ = buffer_start_ = final_ = 0;
    buffer_.clear();
    buffer_.reserve(kBufferSize);
    committed_ = false;
    hash_spoiled_ = false;
    sha256_.clear();
    if (fd_ >= 0) {
        if (hasher_) hasher_->Restart();
        // A second write of the archive: it writes over the first one, which is read back
        // meanwhile; what lies beyond its end is cut at the commit.
        if (RewindFile(fd_)) return true;
        Fail("write", ZIP_ER_SEEK);
        return false;
    }

    // What builds that were killed left in this folder goes first.
    RemoveStaleTemporaries(FolderOf(destination_), kPartPattern);
    const std::string prefix = FolderOf(destination_) + "/." + BaseOf(destination_) + ".";
    std::random_device seed;
    std::mt19937_64 random(static_cast<std::uint64_t>(seed()) << 32 ^ seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        char tag[17];
        std::snprintf(tag, sizeof tag, "%016llx", static_cast<unsigned long long>(random()));
        const std::string candidate = prefix + tag + ".part";
        errno = 0;
        const int fd = sys::Open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW,
                                 static_cast<mode_t>(mode_));
        if (fd >= 0 && !HoldTemporary(fd)) {
            CloseReadFile(fd);  // a cleaner took it for a leftover: another name
            continue;
        }
        if (fd >= 0) {
            fd_ = fd;
            temp_path_ = candidate;
            // The umask may have narrowed the mode; never widen beyond what was asked.
            SetFileMode(fd_, mode_);
            try {
                hasher_ = std::make_unique<Hasher>(fd_);
                hasher_->Start();
            } catch (const std::system_error&) {
                hasher_.reset();  // the checksum is then read from the file
            }
            return true;
        }
        if (errno != EEXIST) break;
    }
    Fail("create", ZIP_ER_TMPOPEN);
    return false;
}

bool ArchiveOutput::Flush() {
    if (buffer_.empty()) return true;
    errno = 0;
    if (sys::WriteAll(fd_, buffer_.data(), buffer_.size()) < 0) {
        Fail("write", ZIP_ER_WRITE);
        return false;
    }
    buffer_start_ += buffer_.size();
    buffer_.clear();
    Publish();
    return true;
}

void ArchiveOutput::Publish() {
    if (hasher_) hasher_->Advance(std::min(final_, buffer_start_));
}

bool ArchiveOutput::Write(const void* data, std::uint64_t length) {
    if (fd_ < 0) {
        errno = EBADF;
        Fail("write", ZIP_ER_WRITE);
        return false;
    }
    // Bytes that the hasher may already have read must never change.
    if (position_ < final_) hash_spoiled_ = true;
    if (position_ != buffer_start_ + buffer_.size()) {
        // libzip rewrites each local header once the entry is written: while the entry is
        // still in the buffer, that is a copy, not two seeks and a write.
        if (position_ >= buffer_start_ && position_ + length <= buffer_start_ + buffer_.size()) {
            std::memcpy(buffer_.data() + (position_ - buffer_start_), data, length);
            position_ += length;
            return true;
        }
        if (!Flush()) return false;
        if (!SeekFile(fd_, static_cast<std::int64_t>(position_))) {
            Fail("write", ZIP_ER_SEEK);
            return false;
        }
        buffer_start_ = position_;
        Publish();
    }
    const auto* bytes = static_cast<const unsigned char*>(data);
    if (buffer_.size() + length > kBufferSize) {
        if (!Flush()) return false;
        if (length >= kBufferSize) {
            errno = 0;
            if (sys::WriteAll(fd_, bytes, length) < 0) {
                Fail("write", ZIP_ER_WRITE);
                return false;
            }
            buffer_start_ += length;
            position_ += length;
            size_ = std::max(size_, position_);
            Publish();
            return true;
        }
    }
    buffer_.insert(buffer_.end(), bytes, bytes + length);
    position_ += length;
    size_ = std::max(size_, position_);
    return true;
}

bool ArchiveOutput::Commit() {
    if (fd_ < 0 || !Flush()) return false;
    errno = 0;
    if (!TruncateFile(fd_, size_)) {
        Fail("write", ZIP_ER_WRITE);
        return false;
    }
    if (hasher_) {
        final_ = size_;
        sha256_ = hash_spoiled_ ? "" : hasher_->Finish(size_);
        hasher_.reset();
    }
    errno = 0;
    if (sys::Fsync(fd_) != 0) {
        Fail("write", ZIP_ER_WRITE);
        return false;
    }
    if (!DescribeFile(fd_, file_)) sha256_.clear();
    const int fd = fd_;
    fd_ = -1;
    // The lock goes with the descriptor's copy, over the close and the rename.
    if (held_ >= 0) CloseReadFile(held_);
    held_ = DuplicateDescriptor(fd);
    errno = 0;
    if (held_ < 0 || sys::Close(fd) != 0) {
        if (held_ < 0) CloseReadFile(fd);
        Fail("write", ZIP_ER_WRITE);
        return false;
    }
    errno = 0;
    if (sys::Rename(temp_path_.c_str(), destination_.c_str()) != 0) {
        Fail("rename", ZIP_ER_RENAME);
        return false;
    }
    temp_path_.clear();
    committed_ = true;
    SyncFolderOf(destination_);
    return true;
}

void ArchiveOutput::KeepForRetry() {
    if (fd_ >= 0) (void)Flush();
}

bool ArchiveOutput::ReadBack(std::uint64_t offset, void* data, std::size_t length) {
    if (fd_ < 0) {
        errno = EBADF;
        Fail("write", ZIP_ER_READ);
        return false;
    }
    // Only bytes still in the buffer need it written first; a replay reads just past it.
    if (offset < buffer_start_ + buffer_.size() && offset + length > buffer_start_ && !Flush()) {
        return false;
    }
    auto* bytes = static_cast<unsigned char*>(data);
    std::size_t done = 0;
    while (done < length) {
        const auto n = ReadAt(fd_, bytes + done, length - done, offset + done);
        if (n <= 0) {
            if (n == 0) errno = EIO;
            Fail("write", ZIP_ER_READ);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void ArchiveOutput::Discard() {
    hasher_.reset();  // before its descriptor goes
    if (fd_ >= 0) {
        CloseReadFile(fd_);
        fd_ = -1;
    }
    if (!temp_path_.empty()) {
        (void)sys::Unlink(temp_path_.c_str());
        temp_path_.clear();
    }
    buffer_.clear();
}

}  // namespace twsupport::platform::zipio
