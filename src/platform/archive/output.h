#pragma once

// The libzip output of a build: a write-capable source that puts the archive into a
// temporary sibling of its destination and renames it into place on commit. A write that
// libzip rolls back keeps the temporary, so that a second write of the same archive can
// read back what the first one wrote; Discard removes it.

#include <zip.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <utility>

#include "platform/files/files.h"

namespace twsupport::platform::zipio {

class ArchiveOutput {
public:
    ArchiveOutput(std::string destination, unsigned mode);
    ~ArchiveOutput();
    ArchiveOutput(const ArchiveOutput&) = delete;
    ArchiveOutput& operator=(const ArchiveOutput&) = delete;

    // A new libzip source writing through this object, which must outlive it.
    zip_source_t* MakeSource(zip_error_t* error);

    // Set when a system call of the output failed: what was being done and the errno.
    bool failed() const { return sys_error_ != 0; }
    int sys_error() const { return sys_error_; }
    const std::string& failed_step() const { return failed_step_; }
    bool committed() const { return committed_; }
    // The SHA-256 of the committed archive, taken while it was written, and the file as it
    // was closed; "" when it could not be taken that way (the caller reads the file then).
    const std::string& sha256() const { return sha256_; }
    const FileInfo& file() const { return file_; }
    // The committed archive's descriptor, still held (HoldTemporary) from its first write,
    // so that no cleaner ever takes it for a leftover; the caller closes it. -1 before a
    // commit, and once taken.
    int TakeHeld() { return std::exchange(held_, -1); }

    // Where libzip writes next.
    std::uint64_t position() const { return position_; }
    // Bytes written earlier at `offset`, read back from the temporary; false (and failed())
    // when they cannot be read.
    bool ReadBack(std::uint64_t offset, void* data, std::size_t length);
    // Removes the temporary, when there is one.
    void Discard();

private:
    static zip_int64_t Callback(void* self, void* data, zip_uint64_t length,
                                zip_source_cmd_t command);
    zip_int64_t Handle(void* data, zip_uint64_t length, zip_source_cmd_t command);

    bool Begin();
    bool Write(const void* data, std::uint64_t length);
    bool Flush();
    bool Commit();
    void KeepForRetry();
    zip_int64_t Fail(const char* step, int zip_code);
    // Lets the hasher read what was written and will not be written again.
    void Publish();

    struct Hasher;

    std::string destination_;
    unsigned mode_;
    std::string temp_path_;
    int fd_ = -1;
    std::uint64_t position_ = 0;     // where libzip writes next
    std::uint64_t size_ = 0;         // extent of what has been written
    std::uint64_t buffer_start_ = 0; // file offset of buffer_[0]; the fd is positioned there
    std::vector<unsigned char> buffer_;
    zip_error_t error_{};
    int sys_error_ = 0;
    std::string failed_step_;
    bool committed_ = false;
    std::uint64_t final_ = 0;  // bytes before it are never written again
    std::unique_ptr<Hasher> hasher_;
    bool hash_spoiled_ = false;
    std::string sha256_;
    FileInfo file_;
    int held_ = -1;
};

}  // namespace twsupport::platform::zipio
