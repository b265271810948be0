// Building archives: the writer's options, the item list, expanding it into the files
// to store, and the build itself with its status notifications.

#include "platform/archive/archive.h"

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <system_error>
#include <utility>

#include "platform/archive/output.h"
#include "platform/archive/pipeline.h"
#include "platform/files/files.h"
#include "text/redaction.h"
#include "text/text_functions.h"

namespace twsupport::platform {
namespace {

using zipio::Piece;

// Minor notifications of one item: never closer than 64 KiB, and at the latest after
// 1 MiB even when the percent stands still, so that a cancel is heard soon on huge files.
constexpr std::uint64_t kMinorStep = 64 * 1024;
constexpr std::uint64_t kMinorLongest = 1024 * 1024;

std::string ErrorText(int error) { return std::error_code(error, std::generic_category()).message(); }

// Members are personal data: unzip, 7z and bsdtar give extracted files the mode the entry
// carries, so it is the owner's alone (libzip's default is 0666).
constexpr zip_uint32_t kMemberAttributes = 0100600u << 16;  // a regular file, rw-------

bool MarkPrivate(zip_t* za, zip_uint64_t index) {
    return zip_file_set_external_attributes(za, index, 0, ZIP_OPSYS_UNIX, kMemberAttributes) == 0;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string Join(const std::string& folder, const std::string& name) {
    return JoinPath(folder, name, SystemPathSyntax());
}

// A set whose keys come mostly in order (the files of a folder, by name, and mostly by
// inode too): a key that falls right after the last one taken goes in without a search.
template <typename Key>
class OrderedSet {
public:
    bool Insert(Key key) {
        if (last_ != set_.end() && *last_ < key && (next_ == set_.end() || key < *next_)) {
            last_ = set_.emplace_hint(next_, std::move(key));
            return true;
        }
        const auto [at, inserted] = set_.insert(std::move(key));
        last_ = at;
        next_ = std::next(at);
        return inserted;
    }

private:
    std::set<Key> set_;
    // The last key taken and the one after it, which stays its neighbour while keys go in
    // between.
    typename std::set<Key>::iterator last_ = set_.end();
    typename std::set<Key>::iterator next_ = set_.end();
};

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
            reserved_name_ = MemberName(writer.reserved_path);
            used_.Insert(text::ToLowerAscii(reserved_name_));
        }
        if (!writer.reserved_member.empty()) used_.Insert(text::ToLowerAscii(writer.reserved_member));
        if (writer.redactor) used_.Insert(text::ToLowerAscii(kRedactionsName));
    }

    // True when the reserved file was listed but is not the file that was written.
    bool reserved_lost = false;
    std::vector<LeftOutFile> left_out;

    // Plans the files of the item numbered `number` (0-based, in the caller's list).
    void Add(const std::string& item, std::size_t number) {
        item_ = number;
        const PathPieces pieces = SplitLastPiece(item, SystemPathSyntax());
        if (pieces.last.find_first_of("*?") == std::string::npos) {
            if (!reserved_path_.empty() && item == reserved_path_) {
                if (!Consider(item, false, reserved_written_)) reserved_lost = true;
                return;
            }
            if (!Consider(item, found_.count(item) > 0)) {
                left_out.push_back({item, MemberName(item), not_taken_});
            }
            return;
        }
        Expand(pieces.folder, pieces.last);
    }

    std::vector<PlannedFile> items;

private:
    // The regular files of `folder` that match, by name; subfolders only when recursing,
    // and never through a link. FIFOs, devices and sockets are not even opened.
    void Expand(const std::string& folder, const std::string& pattern) {
        std::vector<FolderEntry> entries;
        if (!ReadFolderEntries(folder, entries)) return;
        // Sorted as pointers: with many files, moving the names about costs more.
        std::vector<const std::string*> files;
        std::vector<std::string> folders;
        for (auto& entry : entries) {
            if (entry.kind == EntryKind::Folder) {
                if (recurse_) folders.push_back(std::move(entry.name));
                continue;
            }
            if (entry.kind == EntryKind::Other) continue;
            if (MatchesPattern(entry.name, pattern)) files.push_back(&entry.name);
        }
        std::sort(files.begin(), files.end(),
                  [](const std::string* a, const std::string* b) { return *a < *b; });
        std::sort(folders.begin(), folders.end());
        // The files are examined side by side, each thread with its own walk to the folder,
        // and their member names made there too; they are taken in order.
        std::vector<Examined> examined(files.size());
        SpreadOverThreads(examined.size(), [&](std::size_t begin, std::size_t end) {
            FoundFiles walk;
            for (std::size_t i = begin; i < end; ++i) {
                Examined& file = examined[i];
                file.path = Join(folder, *files[i]);
                file.there = walk.Inspect(file.path, file.info);
                if (file.there) Name(file);
            }
        });
        // Room for the few items that usually follow (the information text), so that many
        // planned files are not moved again for them.
        const std::size_t need = items.size() + examined.size();
        if (items.capacity() < need) {
            items.reserve(std::max(need + need / 16 + 16, items.capacity() * 2));
        }
        for (auto& file : examined) {
            if (file.there) Take(std::move(file), true, std::nullopt);
        }
        for (const auto& name : folders) Expand(Join(folder, name), pattern);
    }

    // A file as examined, with the member name it would have and that name's key among
    // the names taken.
    struct Examined {
        std::string path;
        FileInfo info;
        bool there = false;
        std::string member;
        std::string key;
    };

    void Name(Examined& file) const {
        file.member = MemberName(file.path);
        file.key = text::ToLowerAscii(file.member);
    }

    // Takes a regular file, unless it is already in: a named one through links, a found
    // one without another user's link, the written one only as itself. It is only examined
    // here: the build opens it once, when it reads it. False when it cannot be taken.
    bool Consider(const std::string& path, bool found,
                  const std::optional<FileInfo>& written = std::nullopt) {
        Examined file;
        file.path = path;
        errno = 0;
        file.there =
            found ? found_files_.Inspect(path, file.info) : InspectRegularFile(path, file.info);
        if (!file.there) {
            not_taken_ = errno;  // 0: there, but no regular file
            return false;
        }
        Name(file);
        return Take(std::move(file), found, written);
    }

    bool Take(Examined&& file, bool found, const std::optional<FileInfo>& written) {
        const FileInfo& info = file.info;
        if (written && (info.device != written->device || info.inode != written->inode)) return false;
        if (!seen_.Insert({info.device, info.inode})) return true;
        PlannedFile item;
        item.path = std::move(file.path);
        item.found = found;
        if (written) item.written = std::make_shared<const FileInfo>(*written);
        const bool reserved =
            !reserved_name_.empty() && reserved_written_.device == info.device &&
            reserved_written_.inode == info.inode;
        item.member =
            reserved ? reserved_name_ : UniqueName(std::move(file.member), std::move(file.key));
        item.store = level_ == 0 || info.size == 0;
        item.size = info.size;
        item.mtime = info.modified;
        item.item = item_;
        items.push_back(std::move(item));
        return true;
    }

    std::string MemberName(const std::string& path) const {
        const PathSyntax syntax = SystemPathSyntax();
        const PathPieces pieces = SplitLastPiece(path, syntax);
        if (flat_) return pieces.last;
        // With folders: the real folder, so that no "." or ".." piece reaches a reader.
        std::string full = pieces.last;
        if (const std::string real = RealPath(pieces.folder); !real.empty()) {
            full = JoinPath(real, pieces.last, syntax);
        }
        const std::string member = MemberPath(full, syntax);
        return member.empty() ? pieces.last : member;
    }

    // Readers on other systems fold letter case, so names are kept apart without regard
    // to it; a later file of a taken name becomes "name (2).ext", "name (3).ext", ...
    std::string UniqueName(std::string name, std::string key) {
        if (used_.Insert(std::move(key))) return name;
        const auto slash = name.rfind('/');
        const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
        auto dot = name.rfind('.');
        if (dot == std::string::npos || dot <= base) dot = name.size();
        const std::string stem = name.substr(0, dot);
        const std::string extension = name.substr(dot);
        for (unsigned n = 2;; ++n) {
            std::string candidate = stem + " (" + std::to_string(n) + ")" + extension;
            if (used_.Insert(text::ToLowerAscii(candidate))) return candidate;
        }
    }

    const std::set<std::string>& found_;
    bool flat_;
    bool recurse_;
    int level_;
    OrderedSet<std::pair<std::uint64_t, std::uint64_t>> seen_;
    FoundFiles found_files_;
    std::size_t item_ = 0;
    int not_taken_ = 0;
    OrderedSet<std::string> used_;
    std::string reserved_path_;
    FileInfo reserved_written_;
    std::string reserved_name_;
};

// What the sources of one build share: the writer with its handlers, the archive, its
// output and the pipeline that compresses ahead, the pass of zip_close that runs, and how
// the build was stopped.
struct BuildRun {
    BuildRun(ZipWriter& w, zipio::ArchiveOutput& o, zipio::Pipeline& p)
        : writer(w), output(o), pipeline(p) {}

    ZipWriter& writer;
    zipio::ArchiveOutput& output;
    zipio::Pipeline& pipeline;
    zip_t* za = nullptr;
    int pass = 0;  // 0 while entries are added; each zip_close is the next pass
    std::int32_t count = 0;
    bool cancelled = false;
    bool started = false;
    std::string broken;  // why the pipeline could not run
    std::exception_ptr exception;
    // The last minor notification, repeated while a pass redoes items already reported.
    std::string last_name;
    std::int32_t last_percent = 0;
    // Replacements of each rule in the entries written whole, by item.
    std::map<std::size_t, text::RedactionCounts> redactions;
    // The state of the entry being read: libzip reads one at a time, and with many files
    // the sources' own bookkeeping is what the build's memory grows with.
    struct Reading {
        Piece* piece = nullptr;
        std::size_t at = 0;
        std::uint64_t done = 0;       // of the file, for the percent
        text::RedactionCounts counts;
        std::uint64_t delivered = 0;  // bytes handed to libzip
        std::uint64_t reported_at = 0;
        std::int32_t reported_percent = -1;
        bool finished = false;
        std::uint64_t replay_at = 0;
        std::uint64_t replay_reported = 0;
    } reading;

    // The pipeline starts with the first entry that libzip asks for, once the archive's
    // temporary exists.
    bool Start() {
        if (started) return broken.empty();
        started = true;
        return pipeline.Start(broken);
    }

    // False when the handler asks to stop. Once stopped, nothing more is reported.
    bool Call(const ZipWriter::StatusHandler& handler, std::string text, std::int32_t percent) {
        if (cancelled || exception) return false;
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
    bool RepeatMinor() {
        if (last_name.empty()) return !cancelled && !exception;
        return Call(writer.ZipMinorStatus, last_name, last_percent);
    }
};

// The libzip source of one file. Its content comes from the pipeline, already deflated
// (libzip copies it as it is) or raw for a stored entry; the first piece decides which.
// An entry written in an earlier pass is read back from the archive's temporary.
class ItemSource {
public:
    ItemSource(BuildRun& run, const PlannedFile& item, std::size_t item_index)
        : run_(run), r_(run.reading), item_(item), item_index_(item_index) {
        zip_error_init(&error_);
    }
    ~ItemSource() { zip_error_fini(&error_); }
    ItemSource(const ItemSource&) = delete;
    ItemSource& operator=(const ItemSource&) = delete;

    static zip_int64_t Callback(void* self, void* data, zip_uint64_t length,
                                zip_source_cmd_t command) {
        return static_cast<ItemSource*>(self)->Handle(data, length, command);
    }

    std::size_t item_index() const { return item_index_; }

    zip_uint64_t index = 0;
    std::int32_t number = 0;  // among the entries that remain
    bool removed = false;
    bool failed = false;
    int failure = 0;  // why it failed (errno)

private:
    zip_int64_t Handle(void* data, zip_uint64_t length, zip_source_cmd_t command) {
        switch (command) {
            case ZIP_SOURCE_SUPPORTS:
                return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                                      ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                                      ZIP_SOURCE_SUPPORTS, -1);
            case ZIP_SOURCE_STAT:
                return Stat(data, length);
            case ZIP_SOURCE_OPEN:
                return Open();
            case ZIP_SOURCE_READ:
                return Read(static_cast<unsigned char*>(data), length);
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

    // libzip asks first, before it writes the entry's header, and again once it has read
    // the data. The first answer is the same in every pass (the header's size must not
    // change); the second one adds the CRC and the size of what was read.
    zip_int64_t Stat(void* data, zip_uint64_t length) {
        if (length < sizeof(zip_stat_t)) {
            zip_error_set(&error_, ZIP_ER_INVAL, 0);
            return -1;
        }
        auto* st = static_cast<zip_stat_t*>(data);
        zip_stat_init(st);
        if (run_.pass == 0) {
            st->valid = ZIP_STAT_SIZE | ZIP_STAT_MTIME;
            st->size = item_.size;
            st->mtime = static_cast<time_t>(item_.mtime);
            return static_cast<zip_int64_t>(sizeof(zip_stat_t));
        }
        if (stat_pass_ != run_.pass) {
            stat_pass_ = run_.pass;
            complete_ = false;
        }
        if (!decided_ && !Decide()) return -1;
        st->valid = ZIP_STAT_SIZE | ZIP_STAT_MTIME | ZIP_STAT_COMP_METHOD;
        st->comp_method = store_ ? ZIP_CM_STORE : ZIP_CM_DEFLATE;
        st->mtime = mtime_;
        st->size = size_;
        if (complete_) {
            st->valid |= ZIP_STAT_CRC;
            st->size = read_size_;
            st->crc = crc_;
        }
        return static_cast<zip_int64_t>(sizeof(zip_stat_t));
    }

    // The store-or-deflate choice, from the file's first piece, deflated or not.
    bool Decide() {
        if (!run_.Start()) {
            zip_error_set(&error_, ZIP_ER_INTERNAL, 0);
            return false;
        }
        Piece* piece = run_.pipeline.Front(item_index_);
        if (piece == nullptr) {
            zip_error_set(&error_, ZIP_ER_INTERNAL, 0);
            return false;
        }
        if (piece->failed) {
            const int error = piece->error;
            run_.pipeline.Pop();
            Failed(error, ZIP_ER_OPEN);
            return false;
        }
        size_ = piece->file_size;
        mtime_ = static_cast<time_t>(piece->mtime);
        store_ = item_.store || !piece->gains;
        // libzip deflates a stored source unless the entry says otherwise; the entry is the
        // one being written, so the change applies to it right away.
        if (store_ && !item_.store &&
            zip_set_file_compression(run_.za, index, ZIP_CM_STORE, 0) != 0) {
            zip_error_set(&error_, ZIP_ER_INTERNAL, 0);
            return false;
        }
        decided_ = true;
        return true;
    }

    zip_int64_t Open() {
        complete_ = false;
        if (written_) {
            // The same bytes as before land at the same place, or something went wrong.
            if (run_.output.position() != data_offset_) {
                zip_error_set(&error_, ZIP_ER_INTERNAL, 0);
                return -1;
            }
            r_.replay_at = 0;
            r_.replay_reported = 0;
            return 0;
        }
        data_offset_ = run_.output.position();
        r_.piece = nullptr;
        r_.at = 0;
        r_.delivered = 0;
        r_.done = 0;
        read_size_ = 0;
        crc_ = 0;
        r_.counts.clear();
        r_.reported_at = 0;
        r_.reported_percent = -1;
        r_.finished = false;
        if (!announced_) {
            announced_ = true;
            if (!run_.Major(number)) return Cancelled();
        }
        return 0;
    }

    zip_int64_t Read(unsigned char* out, zip_uint64_t length) {
        if (complete_) return 0;
        if (written_) return Replay(out, length);
        std::size_t n = 0;
        while (n == 0) {
            if (r_.piece == nullptr) {
                r_.piece = run_.pipeline.Front(item_index_);
                if (r_.piece == nullptr) {
                    zip_error_set(&error_, ZIP_ER_INTERNAL, 0);
                    return -1;
                }
                if (r_.piece->failed) {
                    const int error = r_.piece->error;
                    r_.piece = nullptr;
                    run_.pipeline.Pop();
                    return Failed(error, ZIP_ER_READ);
                }
                r_.at = 0;
            }
            const auto& bytes = store_ ? r_.piece->input : r_.piece->output;
            n = static_cast<std::size_t>(std::min<zip_uint64_t>(length, bytes.size() - r_.at));
            if (n > 0) std::memcpy(out, bytes.data() + r_.at, n);
            r_.at += n;
            if (r_.at < bytes.size()) {
                r_.done = r_.piece->offset + r_.piece->consumed * r_.at / bytes.size();
                break;
            }
            // The piece is used up.
            crc_ = r_.piece->first ? r_.piece->crc
                                 : static_cast<std::uint32_t>(crc32_combine(
                                       crc_, r_.piece->crc, static_cast<z_off_t>(r_.piece->length)));
            read_size_ += r_.piece->length;
            r_.done = r_.piece->offset + r_.piece->consumed;
            AddCounts(r_.piece->counts);
            const bool last = r_.piece->last;
            r_.piece = nullptr;
            run_.pipeline.Pop();
            if (last) {
                r_.delivered += n;
                data_length_ = r_.delivered;
                complete_ = true;
                written_ = true;
                // Only what was replaced is kept: with many small files, counts of nothing
                // would cost more than the files' own bookkeeping.
                if (std::any_of(r_.counts.begin(), r_.counts.end(), [](std::uint64_t count) { return count > 0; })) {
                    run_.redactions[item_index_] = std::move(r_.counts);
                }
                text::RedactionCounts().swap(r_.counts);
                if (!Finish()) return Cancelled();
                return static_cast<zip_int64_t>(n);
            }
        }
        r_.delivered += n;
        if (!Progress()) return Cancelled();
        return static_cast<zip_int64_t>(n);
    }

    // An entry of an earlier pass: its bytes as they were written then. The host hears its
    // last notification again now and then, so that it can still cancel.
    zip_int64_t Replay(unsigned char* out, zip_uint64_t length) {
        const std::uint64_t left = data_length_ - r_.replay_at;
        if (left == 0) {
            complete_ = true;
            return 0;
        }
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(length, left));
        if (!run_.output.ReadBack(data_offset_ + r_.replay_at, out, n)) {
            zip_error_set(&error_, ZIP_ER_READ, run_.output.sys_error());
            return -1;
        }
        r_.replay_at += n;
        if (r_.replay_at - r_.replay_reported >= kMinorLongest) {
            r_.replay_reported = r_.replay_at;
            if (!run_.RepeatMinor()) return Cancelled();
        }
        return static_cast<zip_int64_t>(n);
    }

    bool Progress() {
        if (size_ == 0) return true;
        const auto percent = static_cast<std::int32_t>(std::min<std::uint64_t>(r_.done, size_) * 100 / size_);
        const std::uint64_t since = r_.done - r_.reported_at;
        if (since < kMinorStep || (percent <= r_.reported_percent && since < kMinorLongest)) {
            return true;
        }
        r_.reported_percent = percent;
        r_.reported_at = r_.done;
        return run_.Minor(item_.member, percent);
    }

    bool Finish() {
        if (r_.finished) return true;
        r_.finished = true;
        r_.reported_percent = 100;
        return run_.Minor(item_.member, 100);
    }

    void AddCounts(const text::RedactionCounts& counts) {
        if (counts.size() > r_.counts.size()) r_.counts.resize(counts.size(), 0);
        for (std::size_t i = 0; i < counts.size(); ++i) r_.counts[i] += counts[i];
    }

    zip_int64_t Failed(int error, int zip_code) {
        failed = true;
        failure = error;
        zip_error_set(&error_, zip_code, error);
        return -1;
    }

    zip_int64_t Cancelled() {
        zip_error_set(&error_, ZIP_ER_CANCELLED, 0);
        return -1;
    }

    BuildRun& run_;
    BuildRun::Reading& r_;
    const PlannedFile& item_;
    std::size_t item_index_;
    zip_error_t error_{};
    // Decided once, from the first piece.
    bool decided_ = false;
    bool store_ = false;
    std::uint64_t size_ = 0;
    time_t mtime_ = 0;
    int stat_pass_ = 0;
    bool announced_ = false;  // its major notification, once whatever the passes
    // What reading from the pipeline leaves for libzip's second question.
    std::uint64_t read_size_ = 0;
    std::uint32_t crc_ = 0;
    bool complete_ = false;        // everything handed over in this pass
    // Where the entry's data lies in the temporary, once written.
    bool written_ = false;
    std::uint64_t data_offset_ = 0;
    std::uint64_t data_length_ = 0;
};

// The member Redactions.txt, last: its text is made when libzip comes to it, once every
// other entry has been written and counted.
class ReportSource {
public:
    ReportSource(BuildRun& run, const std::vector<PlannedFile>& plan) : run_(run), plan_(plan) {
        zip_error_init(&error_);
    }
    ~ReportSource() { zip_error_fini(&error_); }
    ReportSource(const ReportSource&) = delete;
    ReportSource& operator=(const ReportSource&) = delete;

    static zip_int64_t Callback(void* self, void* data, zip_uint64_t length, zip_source_cmd_t command) {
        return static_cast<ReportSource*>(self)->Handle(data, length, command);
    }

    zip_uint64_t index = 0;
    std::int32_t number = 0;

private:
    zip_int64_t Handle(void* data, zip_uint64_t length, zip_source_cmd_t command) {
        switch (command) {
            case ZIP_SOURCE_SUPPORTS:
                return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                                      ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                                      ZIP_SOURCE_SUPPORTS, -1);
            case ZIP_SOURCE_STAT: {
                if (length < sizeof(zip_stat_t)) {
                    zip_error_set(&error_, ZIP_ER_INVAL, 0);
                    return -1;
                }
                Compose();
                auto* st = static_cast<zip_stat_t*>(data);
                zip_stat_init(st);
                st->valid = ZIP_STAT_SIZE | ZIP_STAT_MTIME;
                st->size = text_.size();
                st->mtime = std::time(nullptr);
                return static_cast<zip_int64_t>(sizeof(zip_stat_t));
            }
            case ZIP_SOURCE_OPEN:
                Compose();
                at_ = 0;
                if (!run_.Major(number)) return Cancelled();
                return 0;
            case ZIP_SOURCE_READ: {
                const auto n = static_cast<std::size_t>(std::min<zip_uint64_t>(length, text_.size() - at_));
                std::memcpy(data, text_.data() + at_, n);
                at_ += n;
                if (n == 0 && !run_.Minor(kRedactionsName, 100)) return Cancelled();
                return static_cast<zip_int64_t>(n);
            }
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

    // Made again in each pass: an entry dropped in between takes its counts along.
    void Compose() {
        if (composed_pass_ == run_.pass) return;
        composed_pass_ = run_.pass;
        std::vector<text::RedactedEntry> entries;
        for (const auto& [item, counts] : run_.redactions) entries.push_back({plan_[item].member, counts});
        text_ = text::RedactionReport(run_.writer.redaction_source, run_.writer.redactor->rules(), entries);
    }

    zip_int64_t Cancelled() {
        zip_error_set(&error_, ZIP_ER_CANCELLED, 0);
        return -1;
    }

    BuildRun& run_;
    const std::vector<PlannedFile>& plan_;
    zip_error_t error_{};
    std::string text_;
    std::size_t at_ = 0;
    int composed_pass_ = -1;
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
    writer.reserved_member.clear();
    writer.redactor.reset();
    writer.redaction_source.clear();
    writer.last_error.clear();
    writer.cancelled = false;
    writer.sha256.clear();
    writer.archive_file = {};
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

bool WouldDeflate(std::string_view head, std::uint64_t file_size, const ZipWriter& writer) {
    static_assert(kDecisionBytes == zipio::kPieceSize);
    return writer.compression_level != 0 && file_size > 0 &&
           zipio::DeflateGains(head, writer.compression_level);
}

ArchivePlan PlanZipArchive(const std::vector<std::string>& Items, const ZipWriter& writer) {
    Planner planner(writer);
    for (std::size_t i = 0; i < Items.size(); ++i) planner.Add(Items[i], i);
    // Kept for the whole build: with many files, the room a vector grows by is megabytes.
    if (planner.items.capacity() - planner.items.size() > planner.items.size() / 8 + 16) {
        planner.items.shrink_to_fit();
    }
    return {std::move(planner.items), planner.reserved_lost, std::move(planner.left_out)};
}

std::int16_t BuildZipArchive(const std::string& ArchivePath, const std::vector<std::string>& list,
                             ZipWriter& writer) {
    if (list.empty()) {
        writer.last_error = "There is nothing to put into the support file " + ArchivePath + ".";
        writer.cancelled = false;
        return -1;
    }
    return BuildZipArchive(ArchivePath, PlanZipArchive(list, writer), writer);
}

std::int16_t BuildZipArchive(const std::string& ArchivePath, const ArchivePlan& Plan,
                             ZipWriter& writer) {
    writer.last_error.clear();
    writer.cancelled = false;
    writer.sha256.clear();
    writer.archive_file = {};
    writer.left_out.clear();
    const std::vector<PlannedFile>& plan = Plan.files;
    const std::string info_text_lost = "The information text " + writer.reserved_path +
                                       " was changed before it could be packed; the support "
                                       "file " + ArchivePath + " was not built.";
    if (Plan.reserved_lost) {
        writer.last_error = info_text_lost;
        return kZipBuildFailed;
    }
    const std::string nothing_readable =
        "None of the files for the support file " + ArchivePath + " could be read.";
    if (plan.empty()) {
        writer.last_error = nothing_readable;
        return kZipBuildFailed;
    }

    // Destroyed in reverse: the archive first, so that libzip is done with the sources,
    // then the pipeline's threads, then the temporary.
    zipio::ArchiveOutput output(ArchivePath, writer.file_mode);
    zipio::Pipeline pipeline(plan, writer.compression_level, zipio::UsableCpuCount(), writer.redactor);
    const auto plan_written = [&](std::size_t i) { return plan[i].written != nullptr; };
    BuildRun run(writer, output, pipeline);
    std::vector<std::unique_ptr<ItemSource>> sources;
    std::unique_ptr<ReportSource> report;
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
    run.za = archive.za;

    for (std::size_t i = 0; i < plan.size(); ++i) {
        const auto& item = plan[i];
        auto source = std::make_unique<ItemSource>(run, item, i);
        zip_source_t* zs = zip_source_function(archive.za, &ItemSource::Callback, source.get());
        if (zs == nullptr) return fail(zip_strerror(archive.za));
        const zip_int64_t index = zip_file_add(archive.za, item.member.c_str(), zs, ZIP_FL_ENC_GUESS);
        if (index < 0) {
            zip_source_free(zs);
            return fail(zip_strerror(archive.za));
        }
        source->index = static_cast<zip_uint64_t>(index);
        sources.push_back(std::move(source));
        if (!MarkPrivate(archive.za, static_cast<zip_uint64_t>(index))) return fail(zip_strerror(archive.za));
        // The other entries take what the pipeline hands over: deflated data is copied as
        // it is, and an entry found not to gain is turned to stored when its turn comes.
        if (item.store && zip_set_file_compression(archive.za, static_cast<zip_uint64_t>(index),
                                                   ZIP_CM_STORE, 0) != 0) {
            return fail(zip_strerror(archive.za));
        }
    }
    if (writer.redactor) {
        report = std::make_unique<ReportSource>(run, plan);
        zip_source_t* zs = zip_source_function(archive.za, &ReportSource::Callback, report.get());
        if (zs == nullptr) return fail(zip_strerror(archive.za));
        const zip_int64_t index = zip_file_add(archive.za, kRedactionsName, zs, ZIP_FL_ENC_GUESS);
        if (index < 0) {
            zip_source_free(zs);
            return fail(zip_strerror(archive.za));
        }
        report->index = static_cast<zip_uint64_t>(index);
        if (!MarkPrivate(archive.za, report->index)) return fail(zip_strerror(archive.za));
        const auto level = static_cast<zip_uint32_t>(std::clamp(writer.compression_level, 1, 9));
        if (zip_set_file_compression(archive.za, report->index, ZIP_CM_DEFLATE, level) != 0) {
            return fail(zip_strerror(archive.za));
        }
    }

    // libzip gives up the whole close when one source fails. A file that vanished or
    // could not be read is then dropped, with every other one the reader already found
    // failing, and the close runs again: the entries written before it are read back from
    // the temporary, so nothing is compressed twice and nothing is stored twice.
    for (;;) {
        std::int32_t remaining = 0;
        for (auto& source : sources) {
            if (!source->removed) source->number = ++remaining;
        }
        if (remaining == 0) {
            writer.last_error = nothing_readable;
            return kZipBuildFailed;
        }
        if (report) report->number = ++remaining;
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
        if (!run.broken.empty()) return fail(run.broken);
        // Only a file of ours that failed is dropped and the close run again: after any
        // other failure an entry could be opened a second time in the middle of its data.
        if (std::none_of(sources.begin(), sources.end(),
                         [](const auto& source) { return source->failed && !source->removed; })) {
            return fail(zip_strerror(archive.za));
        }
        const std::vector<std::pair<std::size_t, int>> ahead = pipeline.FailedAhead();
        for (auto& source : sources) {
            if (source->removed) continue;
            int why = source->failure;
            if (!source->failed) {
                const auto found = std::find_if(
                    ahead.begin(), ahead.end(),
                    [&](const auto& failed) { return failed.first == source->item_index(); });
                if (found == ahead.end()) continue;
                why = found->second;
            }
            if (plan_written(source->item_index())) {
                writer.last_error = info_text_lost;
                return kZipBuildFailed;
            }
            if (zip_delete(archive.za, source->index) != 0) return fail(zip_strerror(archive.za));
            source->removed = true;
            run.redactions.erase(source->item_index());
            const PlannedFile& left = plan[source->item_index()];
            writer.left_out.push_back({left.path, left.member, why});
        }
    }
    if (!output.committed()) return fail("the archive was not written");
    writer.sha256 = output.sha256();
    writer.archive_file = output.file();
    if (writer.hold_archive) writer.archive_held = output.TakeHeld();
    return 0;
}

}  // namespace twsupport::platform
