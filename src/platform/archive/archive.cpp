// Building archives: the writer's options, the item list, expanding it into the files
// to store, and the build itself with its status notifications.

#include "platform/archive/archive.h"

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <memory>
#include <optional>
#include <set>
#include <system_error>
#include <utility>

#include "platform/archive/output.h"
#include "platform/files/files.h"
#include "platform/syscalls.h"

namespace twsupport::platform {
namespace {

// How much of a file the compressibility test reads.
constexpr std::size_t kSampleSize = 64 * 1024;
// Minor notifications of one item: never closer than 64 KiB, and at the latest after
// 8 MiB even when the percent stands still, so that a cancel is heard soon on huge files.
constexpr std::uint64_t kMinorStep = 64 * 1024;
constexpr std::uint64_t kMinorLongest = 8 * 1024 * 1024;

std::string ErrorText(int error) { return std::error_code(error, std::generic_category()).message(); }

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

char Fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string Folded(const std::string& text) {
    std::string out = text;
    std::transform(out.begin(), out.end(), out.begin(), Fold);
    return out;
}

std::string Join(const std::string& folder, const std::string& name) {
    if (folder == ".") return name;
    if (!folder.empty() && folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

// True when deflating would save at least about 5%: the first 64 KiB are compressed
// quickly and compared. Random data, media and archives are stored instead, which costs
// nothing and loses nothing.
bool WorthDeflating(const std::vector<unsigned char>& sample, std::size_t length,
                    std::vector<unsigned char>& scratch) {
    if (length == 0) return false;
    uLongf packed = compressBound(static_cast<uLong>(length));
    scratch.resize(packed);
    if (compress2(scratch.data(), &packed, sample.data(), static_cast<uLong>(length), 1) != Z_OK) {
        return true;
    }
    // compress2 adds a 2-byte header and a 4-byte check that a zip entry does not carry.
    const std::size_t raw = packed > 6 ? static_cast<std::size_t>(packed) - 6 : 0;
    return raw < length - length / 20;
}

// A file that goes into the archive.
struct PlannedItem {
    std::string path;
    std::string member;
    bool store = false;
    std::uint64_t size = 0;
    time_t mtime = 0;
    bool found = false;  // reached by a pattern or a listing: no link of another user
    std::optional<FileInfo> written;  // the information text: only the file written
};

int OpenItem(const std::string& path, bool found, const std::optional<FileInfo>& written,
             FileInfo& info) {
    if (written) return OpenWrittenFile(path, *written, info);
    return found ? OpenFoundFile(path, info) : OpenRegularFile(path, info);
}

// Expands the items into the files to store, in order, each once, with distinct names.
class Planner {
public:
    explicit Planner(const ZipWriter& writer)
        : found_(writer.found_items),
          flat_(writer.flat_names),
          recurse_(writer.recurse),
          level_(std::clamp(writer.compression_level, 0, 9)) {
        if (!writer.reserved_path.empty()) {
            reserved_path_ = writer.reserved_path;
            reserved_written_.device = writer.reserved_device;
            reserved_written_.inode = writer.reserved_inode;
            reserved_file_ = {writer.reserved_device, writer.reserved_inode};
            reserved_name_ = MemberName(writer.reserved_path);
            used_.insert(Folded(reserved_name_));
        }
    }

    // True when the reserved file was listed but is not the file that was written.
    bool reserved_lost = false;

    void Add(const std::string& item) {
        const auto slash = item.rfind('/');
        const std::string last = slash == std::string::npos ? item : item.substr(slash + 1);
        if (last.find_first_of("*?") == std::string::npos) {
            if (!reserved_path_.empty() && item == reserved_path_) {
                if (!Consider(item, false, reserved_written_)) reserved_lost = true;
                return;
            }
            Consider(item, found_.count(item) > 0);
            return;
        }
        std::string folder = ".";
        if (slash != std::string::npos) folder = slash == 0 ? "/" : item.substr(0, slash);
        Expand(folder, last);
    }

    std::vector<PlannedItem> items;

private:
    // The regular files of `folder` that match, by name; subfolders only when recursing,
    // and never through a link. FIFOs, devices and sockets are not even opened.
    void Expand(const std::string& folder, const std::string& pattern) {
        std::vector<FolderEntry> entries;
        if (!ReadFolderEntries(folder, entries)) return;
        std::vector<std::string> files;
        std::vector<std::string> folders;
        for (auto& entry : entries) {
            if (entry.kind == EntryKind::Folder) {
                if (recurse_) folders.push_back(std::move(entry.name));
                continue;
            }
            if (entry.kind == EntryKind::Other) continue;
            if (MatchesPattern(entry.name, pattern)) files.push_back(std::move(entry.name));
        }
        std::sort(files.begin(), files.end());
        std::sort(folders.begin(), folders.end());
        for (const auto& name : files) Consider(Join(folder, name), true);
        for (const auto& name : folders) Expand(Join(folder, name), pattern);
    }

    // Takes a regular file (a link to one is followed) that can be read, unless it is
    // already in; reads its first 64 KiB to choose between deflating and storing.
    bool Consider(const std::string& path, bool found,
                  const std::optional<FileInfo>& written = std::nullopt) {
        FileInfo info;
        const int fd = OpenItem(path, found, written, info);
        if (fd < 0) return false;
        if (!seen_.emplace(info.device, info.inode).second) {
            CloseReadFile(fd);
            return true;
        }
        sample_.resize(kSampleSize);
        std::size_t length = 0;
        bool readable = true;
        while (length < kSampleSize) {
            const auto n = sys::Read(fd, sample_.data() + length, kSampleSize - length);
            if (n < 0) {
                readable = false;
                break;
            }
            if (n == 0) break;
            length += static_cast<std::size_t>(n);
        }
        CloseReadFile(fd);
        if (!readable) {
            seen_.erase({info.device, info.inode});
            return false;
        }
        PlannedItem item;
        item.path = path;
        item.found = found;
        item.written = written;
        const bool reserved =
            !reserved_name_.empty() && reserved_file_ == std::make_pair(info.device, info.inode);
        item.member = reserved ? reserved_name_ : UniqueName(MemberName(path));
        item.store = level_ == 0 || !WorthDeflating(sample_, length, scratch_);
        item.size = info.size;
        item.mtime = static_cast<time_t>(info.modified);
        items.push_back(std::move(item));
        return true;
    }

    std::string MemberName(const std::string& path) const {
        const auto slash = path.rfind('/');
        const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        if (flat_) return name;
        // With folders: the real folder, so that no "." or ".." piece reaches a reader.
        const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
        std::string full = name;
        if (const std::string real = RealPath(folder); !real.empty()) full = Join(real, name);
        const auto start = full.find_first_not_of('/');
        return start == std::string::npos ? name : full.substr(start);
    }

    // Readers on other systems fold letter case, so names are kept apart without regard
    // to it; a later file of a taken name becomes "name (2).ext", "name (3).ext", ...
    std::string UniqueName(const std::string& name) {
        if (used_.insert(Folded(name)).second) return name;
        const auto slash = name.rfind('/');
        const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
        auto dot = name.rfind('.');
        if (dot == std::string::npos || dot <= base) dot = name.size();
        const std::string stem = name.substr(0, dot);
        const std::string extension = name.substr(dot);
        for (unsigned n = 2;; ++n) {
            std::string candidate = stem + " (" + std::to_string(n) + ")" + extension;
            if (used_.insert(Folded(candidate)).second) return candidate;
        }
    }

    const std::set<std::string>& found_;
    bool flat_;
    bool recurse_;
    int level_;
    std::set<std::pair<std::uint64_t, std::uint64_t>> seen_;
    std::set<std::string> used_;
    std::pair<std::uint64_t, std::uint64_t> reserved_file_{};
    std::string reserved_path_;
    FileInfo reserved_written_;
    std::string reserved_name_;
    std::vector<unsigned char> sample_;
    std::vector<unsigned char> scratch_;
};

// What the sources of one build share: the writer with its handlers, the pass of
// zip_close that runs, and how the build was stopped.
struct BuildRun {
    explicit BuildRun(ZipWriter& w) : writer(w) {}

    ZipWriter& writer;
    int pass = 0;  // 0 while entries are added; each zip_close is the next pass
    std::int32_t count = 0;
    bool cancelled = false;
    std::exception_ptr exception;
    // The last minor notification, repeated while a pass redoes items already reported.
    std::string last_name;
    std::int32_t last_percent = 0;

    // False when the handler asks to stop.
    bool Call(const ZipWriter::StatusHandler& handler, std::string text, std::int32_t percent) {
        if (!handler) return true;
        std::int32_t cancel = 0;
        try {
            handler(text, percent, cancel);
        } catch (...) {
            // Never through libzip's C frames: stop, clean up, then let it go on.
            exception = std::current_exception();
            cancel = -1;
        }
        if (cancel != 0) cancelled = true;
        return cancel == 0;
    }
    bool Major(std::int32_t number) {
        return Call(writer.ZipMajorStatus,
                    "Item " + std::to_string(number) + " of " + std::to_string(count), 0);
    }
    bool Minor(const std::string& name, std::int32_t percent) {
        last_name = name;
        last_percent = percent;
        return Call(writer.ZipMinorStatus, name, percent);
    }
    bool RepeatMinor() { return Call(writer.ZipMinorStatus, last_name, last_percent); }
};

// The libzip source of one file. The file is opened when libzip asks for it (at most one
// is open at a time), read in libzip's own pieces, and closed when libzip is done.
class ItemSource {
public:
    ItemSource(BuildRun& run, const PlannedItem& item) : run_(run), item_(item) {
        zip_error_init(&error_);
    }
    ~ItemSource() {
        CloseFile();
        zip_error_fini(&error_);
    }
    ItemSource(const ItemSource&) = delete;
    ItemSource& operator=(const ItemSource&) = delete;

    static zip_int64_t Callback(void* self, void* data, zip_uint64_t length,
                                zip_source_cmd_t command) {
        return static_cast<ItemSource*>(self)->Handle(data, length, command);
    }

    bool Written() const { return item_.written.has_value(); }
    zip_uint64_t index = 0;
    std::int32_t number = 0;  // among the entries that remain
    bool removed = false;
    bool failed = false;

private:
    zip_int64_t Handle(void* data, zip_uint64_t length, zip_source_cmd_t command) {
        switch (command) {
            case ZIP_SOURCE_SUPPORTS:
                return Bit(ZIP_SOURCE_OPEN) | Bit(ZIP_SOURCE_READ) | Bit(ZIP_SOURCE_CLOSE) |
                       Bit(ZIP_SOURCE_STAT) | Bit(ZIP_SOURCE_ERROR) | Bit(ZIP_SOURCE_FREE) |
                       Bit(ZIP_SOURCE_SUPPORTS);
            case ZIP_SOURCE_STAT:
                return Stat(data, length);
            case ZIP_SOURCE_OPEN:
                return Open();
            case ZIP_SOURCE_READ:
                return Read(data, length);
            case ZIP_SOURCE_CLOSE:
                CloseFile();
                return 0;
            case ZIP_SOURCE_ERROR:
                return zip_error_to_data(&error_, data, length);
            case ZIP_SOURCE_FREE:
                CloseFile();
                return 0;
            default:
                zip_error_set(&error_, ZIP_ER_OPNOTSUPP, 0);
                return -1;
        }
    }

    static zip_int64_t Bit(zip_source_cmd_t command) { return zip_int64_t{1} << command; }

    // libzip asks first for the size, before it writes the entry's header; that is when
    // the file is opened, so the size reported is the size of what is read. Later asks
    // in the same pass get the same answer.
    zip_int64_t Stat(void* data, zip_uint64_t length) {
        if (length < sizeof(zip_stat_t)) {
            zip_error_set(&error_, ZIP_ER_INVAL, 0);
            return -1;
        }
        if (run_.pass > 0 && stat_pass_ != run_.pass) {
            if (!OpenFile()) return -1;
            stat_pass_ = run_.pass;
        }
        auto* st = static_cast<zip_stat_t*>(data);
        zip_stat_init(st);
        st->valid = ZIP_STAT_SIZE | ZIP_STAT_MTIME;
        st->size = stat_pass_ > 0 ? size_ : item_.size;
        st->mtime = stat_pass_ > 0 ? mtime_ : item_.mtime;
        return static_cast<zip_int64_t>(sizeof(zip_stat_t));
    }

    zip_int64_t Open() {
        if (fd_ < 0) {
            if (!OpenFile()) return -1;
            stat_pass_ = run_.pass;
        } else if (!RewindFile(fd_)) {
            return Failed(errno, ZIP_ER_SEEK);
        }
        done_ = 0;
        reported_at_ = 0;
        reported_percent_ = -1;
        finished_ = false;
        if (announced_pass_ == 0) {
            announced_pass_ = run_.pass;
            if (!run_.Major(number)) return Cancelled();
        }
        return 0;
    }

    zip_int64_t Read(void* data, zip_uint64_t length) {
        if (fd_ < 0) return Failed(EBADF, ZIP_ER_READ);
        // A file that grows while it is read is cut at the size reported to libzip.
        const std::uint64_t want = std::min<std::uint64_t>(length, size_ - done_);
        std::int64_t n = 0;
        if (want > 0) {
            n = sys::Read(fd_, data, static_cast<std::size_t>(want));
            if (n < 0) return Failed(errno, ZIP_ER_READ);
        }
        done_ += static_cast<std::uint64_t>(n);
        if (n == 0 || done_ >= size_) {
            if (!Finish()) return Cancelled();
        } else if (!Progress()) {
            return Cancelled();
        }
        return n;
    }

    bool Progress() {
        const auto percent = static_cast<std::int32_t>(done_ * 100 / size_);
        const std::uint64_t since = done_ - reported_at_;
        if (since < kMinorStep || (percent <= reported_percent_ && since < kMinorLongest)) {
            return true;
        }
        reported_percent_ = percent;
        reported_at_ = done_;
        return Notify(percent);
    }

    bool Finish() {
        if (finished_) return true;
        finished_ = true;
        reported_percent_ = 100;
        return Notify(100);
    }

    // An item that was reported in an earlier pass is being redone: the host hears the
    // last notification again, so that its progress stands still and it can still cancel.
    bool Notify(std::int32_t percent) {
        if (announced_pass_ != run_.pass) return run_.RepeatMinor();
        return run_.Minor(item_.member, percent);
    }

    bool OpenFile() {
        CloseFile();
        FileInfo info;
        const int fd = OpenItem(item_.path, item_.found, item_.written, info);
        if (fd < 0) {
            Failed(errno, ZIP_ER_OPEN);
            return false;
        }
        fd_ = fd;
        size_ = info.size;
        mtime_ = static_cast<time_t>(info.modified);
        return true;
    }

    void CloseFile() {
        CloseReadFile(fd_);
        fd_ = -1;
    }

    zip_int64_t Failed(int error, int zip_code) {
        failed = true;
        zip_error_set(&error_, zip_code, error);
        return -1;
    }

    zip_int64_t Cancelled() {
        zip_error_set(&error_, ZIP_ER_CANCELLED, 0);
        return -1;
    }

    BuildRun& run_;
    const PlannedItem& item_;
    zip_error_t error_{};
    int fd_ = -1;
    std::uint64_t size_ = 0;
    time_t mtime_ = 0;
    int stat_pass_ = 0;
    int announced_pass_ = 0;
    std::uint64_t done_ = 0;
    std::uint64_t reported_at_ = 0;
    std::int32_t reported_percent_ = -1;
    bool finished_ = false;
};

// Discards an archive that was not closed.
struct ArchiveHandle {
    zip_t* za = nullptr;
    ~ArchiveHandle() {
        if (za != nullptr) zip_discard(za);
    }
};

}  // namespace

void ResetZipWriter(ZipWriter& writer) {
    const ZipWriter initial;
    writer.compression_level = initial.compression_level;
    writer.flat_names = initial.flat_names;
    writer.recurse = initial.recurse;
    writer.file_mode = initial.file_mode;
    writer.found_items.clear();
    writer.reserved_path.clear();
    writer.reserved_device = 0;
    writer.reserved_inode = 0;
    writer.last_error.clear();
    writer.cancelled = false;
}

void ApplySupportFileOptions(ZipWriter& writer) {
    writer.compression_level = 6;
    writer.flat_names = true;
    writer.recurse = false;
    writer.file_mode = 0600;
}

std::vector<std::string> SplitItemList(const std::string& ItemList) {
    std::vector<std::string> items;
    std::size_t i = 0;
    const std::size_t n = ItemList.size();
    while (i < n) {
        if (IsBlank(ItemList[i])) {
            ++i;
            continue;
        }
        std::string item;
        if (ItemList[i] == '"') {
            const auto close = ItemList.find('"', i + 1);
            const std::size_t end = close == std::string::npos ? n : close;
            item = ItemList.substr(i + 1, end - i - 1);
            i = close == std::string::npos ? n : close + 1;
        } else {
            std::size_t end = i;
            while (end < n && !IsBlank(ItemList[end]) && ItemList[end] != '"') ++end;
            item = ItemList.substr(i, end - i);
            i = end;
        }
        if (!item.empty()) items.push_back(std::move(item));
    }
    return items;
}

std::int16_t BuildZipArchive(const std::string& ArchivePath, const std::string& ItemList,
                             ZipWriter& writer) {
    return BuildZipArchive(ArchivePath, SplitItemList(ItemList), writer);
}

std::int16_t BuildZipArchive(const std::string& ArchivePath, const std::vector<std::string>& list,
                             ZipWriter& writer) {
    writer.last_error.clear();
    writer.cancelled = false;
    if (list.empty()) {
        writer.last_error = "There is nothing to put into the support file " + ArchivePath + ".";
        return -1;
    }

    Planner planner(writer);
    for (const auto& item : list) planner.Add(item);
    const std::string info_text_lost = "The information text " + writer.reserved_path +
                                       " was changed before it could be packed; the support "
                                       "file " + ArchivePath + " was not built.";
    if (planner.reserved_lost) {
        writer.last_error = info_text_lost;
        return kZipBuildFailed;
    }
    const std::string nothing_readable =
        "None of the files for the support file " + ArchivePath + " could be read.";
    if (planner.items.empty()) {
        writer.last_error = nothing_readable;
        return kZipBuildFailed;
    }

    // Destroyed in reverse: the archive first, so that libzip is done with the sources.
    zipio::ArchiveOutput output(ArchivePath, writer.file_mode);
    BuildRun run(writer);
    std::vector<std::unique_ptr<ItemSource>> sources;
    ArchiveHandle archive;

    auto fail = [&](const std::string& text) {
        writer.last_error = "Could not build the support file " + ArchivePath + ": " + text;
        return kZipBuildFailed;
    };

    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* target = output.MakeSource(&error);
    if (target != nullptr) {
        archive.za = zip_open_from_source(target, ZIP_CREATE | ZIP_TRUNCATE, &error);
        if (archive.za == nullptr) zip_source_free(target);
    }
    if (archive.za == nullptr) {
        const std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        return fail(text);
    }
    zip_error_fini(&error);

    const auto level = static_cast<zip_uint32_t>(std::clamp(writer.compression_level, 1, 9));
    for (const auto& item : planner.items) {
        auto source = std::make_unique<ItemSource>(run, item);
        zip_source_t* zs = zip_source_function(archive.za, &ItemSource::Callback, source.get());
        if (zs == nullptr) return fail(zip_strerror(archive.za));
        const zip_int64_t index = zip_file_add(archive.za, item.member.c_str(), zs, ZIP_FL_ENC_GUESS);
        if (index < 0) {
            zip_source_free(zs);
            return fail(zip_strerror(archive.za));
        }
        source->index = static_cast<zip_uint64_t>(index);
        sources.push_back(std::move(source));
        const zip_int32_t method = item.store ? ZIP_CM_STORE : ZIP_CM_DEFLATE;
        if (zip_set_file_compression(archive.za, static_cast<zip_uint64_t>(index), method,
                                     item.store ? 0 : level) != 0) {
            return fail(zip_strerror(archive.za));
        }
    }

    // libzip gives up the whole close when one source fails. A file that vanished or
    // could not be read since it was planned is then dropped and the close runs again;
    // nothing was committed, so nothing is stored twice.
    for (;;) {
        std::int32_t remaining = 0;
        for (auto& source : sources) {
            if (!source->removed) source->number = ++remaining;
        }
        if (remaining == 0) {
            writer.last_error = nothing_readable;
            return kZipBuildFailed;
        }
        run.count = remaining;
        ++run.pass;
        if (zip_close(archive.za) == 0) {
            archive.za = nullptr;
            break;
        }
        if (run.exception) {
            zip_discard(archive.za);
            archive.za = nullptr;
            std::rethrow_exception(run.exception);
        }
        if (run.cancelled) {
            writer.cancelled = true;
            writer.last_error = "The support file " + ArchivePath + " was not made: the build was cancelled.";
            return kZipBuildCancelled;
        }
        if (output.failed()) {
            const char* verb = output.failed_step() == "create" ? "create" : "write";
            writer.last_error = std::string("Could not ") + verb + " the support file " +
                                ArchivePath + ": " + ErrorText(output.sys_error());
            return kZipBuildFailed;
        }
        bool dropped = false;
        for (auto& source : sources) {
            if (!source->failed || source->removed) continue;
            if (source->Written()) {
                writer.last_error = info_text_lost;
                return kZipBuildFailed;
            }
            if (zip_delete(archive.za, source->index) != 0) return fail(zip_strerror(archive.za));
            source->removed = true;
            dropped = true;
        }
        if (!dropped) return fail(zip_strerror(archive.za));
    }
    if (!output.committed()) return fail("the archive was not written");
    return 0;
}

}  // namespace twsupport::platform
