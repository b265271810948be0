/*
 * Keeps each stored file as two files that share an id in one folder, the copy (".zip") and a text
 * record, with no index or memory state beside them. Listing starts from the records, and an item
 * counts only when both files are there. Writers therefore put the copy down first and the record
 * last, while removal takes the record first. Changing or dropping an item looks it up again by
 * id, and the id's form is tested before it becomes part of a path. Claimed upload names are a
 * separate set of files in another folder, where the existence of a file is the claim and its
 * modification time is its age.
 */
#include "platform/outbox/outbox.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <optional>
#include <random>

#include "platform/clock.h"
#include "platform/files/files.h"
#include "twsupport/settings.h"

namespace twsupport::platform::outbox {
namespace {

constexpr const char* kCopy = ".zip";
constexpr const char* kRecord = ".record";
constexpr std::size_t kRecordLimit = 1024 * 1024;
// A claimed upload name is remembered this long: a name holds its second, and a clock set
// back (an hour, at the end of summer time) makes that second come again.
constexpr std::time_t kClaimKept = 2 * 24 * 3600;
// The temporaries that copying an item in and writing its record leave when killed: each
// name is unique to its item, so the writers' own sweep of their target never meets them.
constexpr const char* kItemTemporaries = ".????????_??????" "-????????????????.*.????????.tmp";

// The accepted characters are digits, a to f, "_" and "-", so an id that passes holds no slash or
// dot and cannot lead out of the folder. The 32 characters are 8 for the date, "_", 6 for the
// time, "-" and 16 hexadecimal ones.
bool IsId(const std::string& id) {
    // yyyymmdd_hhnnss-xxxxxxxxxxxxxxxx
    if (id.size() != 32 || id[8] != '_' || id[15] != '-') return false;
    for (std::size_t i = 0; i < id.size(); ++i) {
        const char c = id[i];
        if (i == 8 || i == 15) continue;
        if (i < 15 ? !(c >= '0' && c <= '9') : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

std::string NewId(std::time_t now) {
    const std::tm local = ToLocalTime(now).fields;
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &local);
    std::random_device rd;
    char random[24];
    // Two 32-bit draws of 8 digits each give the 16 characters that IsId expects, in lower case
    // and padded with zeros. They keep apart two items of the same second.
    std::snprintf(random, sizeof random, "%08x%08x", rd(), rd());
    return std::string(stamp) + "-" + random;
}

std::string PathOf(const std::string& folder, const std::string& id, const char* suffix) {
    return folder + "/" + id + suffix;
}

std::optional<std::int64_t> ParseCount(const std::string& text) {
    try {
        std::size_t used = 0;
        const long long value = std::stoll(text, &used);
        // The whole text must be the number: "12x" stops after 2 of 3 characters and gives
        // nullopt. Empty or out-of-range text makes stoll throw, which ends the same way.
        if (used == text.size()) return value;
    } catch (...) {
    }
    return std::nullopt;
}

// Seconds in nanoseconds, held at the ends of the range: a record's time is outside input.
std::int64_t InNanoseconds(std::int64_t seconds) {
    std::int64_t ns = 0;
    // 9223372036 seconds still fit, while 9223372037 overflow and become the largest value, so
    // such a record sorts last instead of wrapping round to a negative time.
    if (__builtin_mul_overflow(seconds, std::int64_t{1000000000}, &ns)) {
        return seconds < 0 ? std::numeric_limits<std::int64_t>::min()
                           : std::numeric_limits<std::int64_t>::max();
    }
    return ns;
}

bool Load(const std::string& folder, const std::string& id, Item& item) {
    std::string text;
    if (!ReadWholeFile(PathOf(folder, id, kRecord), text, kRecordLimit)) return false;
    const std::string copy = PathOf(folder, id, kCopy);
    const double size = GetFileSize(copy);
    // A record whose copy is gone is no item. Up to here `item` is untouched, so a failed load
    // leaves the caller's value as it was.
    if (size < 0) return false;
    item.id = id;
    item.file = copy;
    item.size = static_cast<std::int64_t>(size);
    item.fields = ParseFields(text);
    item.queued = ParseCount(item.Value("queued")).value_or(0);
    // A record without a usable "queued_ns" gets its order from the whole seconds.
    item.queued_ns = ParseCount(item.Value("queued_ns")).value_or(InNanoseconds(item.queued));
    return true;
}

void ForgetOldClaims(const std::string& folder, std::time_t now) {
    std::vector<FolderEntry> entries;
    if (!ReadFolderEntries(folder, entries)) return;
    for (const FolderEntry& e : entries) {
        const std::string path = folder + "/" + e.name;
        FileInfo info;
        if (e.kind == EntryKind::File && InspectRegularFile(path, info) &&
            info.modified < now - kClaimKept) {
            DeleteFileQuiet(path);
        }
    }
}

// The folder of the claimed upload names, when `name` can be one there; "" otherwise.
std::string ClaimsFolder(const std::string& name) {
    // The name becomes a file name as it stands: without slashes and without a leading dot it can
    // be neither a path nor "." or "..".
    const bool plain = !name.empty() && name[0] != '.' &&
                       std::all_of(name.begin(), name.end(), [](char c) {
                           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                  (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
                       });
    const std::string state = plain ? PrivateStateFolder() : "";
    return state.empty() ? "" : PrivateFolder(state + "/Uploads");
}

void SortOldestFirst(std::vector<Item>& items) {
    std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
        if (a.queued_ns != b.queued_ns) return a.queued_ns < b.queued_ns;
        // Equal times fall back to the id, because std::sort alone promises no order for equal
        // items.
        return a.id < b.id;
    });
}

}  // namespace

std::string Item::Value(const std::string& key) const {
    // The first match wins when a key occurs twice; Add and Update rely on this by putting their
    // own fields in front.
    for (const auto& [k, v] : fields) {
        if (k == key) return v;
    }
    return "";
}

// Only values are escaped, so a key must hold no "=" or line break to read back the same. Doubling
// the backslash keeps a value such as C:\new from coming back with a line break in it.
std::string FormatFields(const Fields& fields) {
    std::string out;
    for (const auto& [key, value] : fields) {
        out += key + "=";
        for (char c : value) {
            if (c == '\\') out += "\\\\";
            else if (c == '\n') out += "\\n";
            else if (c == '\r') out += "\\r";
            else out += c;
        }
        out += "\n";
    }
    return out;
}

Fields ParseFields(const std::string& text) {
    Fields fields;
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t end = text.find('\n', begin);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(begin, end - begin);
        begin = end + 1;
        // The split is at the first "=", so a value may hold more of them: "a=b=c" gives the key
        // "a" and the value "b=c". Lines without a key are skipped.
        const auto eq = line.find('=');
        if (eq == std::string::npos || eq == 0) continue;
        std::string value;
        for (std::size_t i = eq + 1; i < line.size(); ++i) {
            // A lone backslash at the end of the line has nothing to escape and is kept as it is.
            if (line[i] == '\\' && i + 1 < line.size()) {
                const char next = line[++i];
                value += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
            } else {
                value += line[i];
            }
        }
        fields.emplace_back(line.substr(0, eq), value);
    }
    return fields;
}

bool List(std::vector<Item>& items) {
    items.clear();
    const std::string folder = OutboxFolder();
    if (folder.empty()) return false;
    std::vector<FolderEntry> entries;
    if (!ReadFolderEntries(folder, entries)) return false;
    const std::string suffix = kRecord;
    for (const FolderEntry& e : entries) {
        if (e.kind != EntryKind::File || e.name.size() <= suffix.size() ||
            e.name.compare(e.name.size() - suffix.size(), suffix.size(), suffix) != 0) {
            continue;
        }
        const std::string id = e.name.substr(0, e.name.size() - suffix.size());
        Item item;
        if (IsId(id) && Load(folder, id, item)) items.push_back(std::move(item));
    }
    SortOldestFirst(items);
    return true;
}

bool Find(const std::string& id, Item& item) {
    if (!IsId(id)) return false;
    const std::string folder = OutboxFolder();
    return !folder.empty() && Load(folder, id, item);
}

std::string Add(const std::string& source, const Fields& fields, std::vector<Item>& dropped,
                std::string& error) {
    const Settings settings = CurrentSettings();
    std::string why;
    const std::string folder = OutboxFolder(&why);
    if (folder.empty()) {
        error = "the outbox folder cannot be made private" + (why.empty() ? "" : ": " + why);
        return "";
    }
    RemoveStaleTemporaries(folder, kItemTemporaries);
    const double size = GetFileSize(source);
    if (size < 1) {
        error = "the support file cannot be read";
        return "";
    }
    if (size > static_cast<double>(settings.outbox_max_bytes)) {
        error = "the support file is larger than the outbox may hold (outbox_max_bytes)";
        return "";
    }
    // One reading of the clock supplies both the id's second and the recorded times, so they
    // cannot disagree.
    timespec clock{};
    clock_gettime(CLOCK_REALTIME, &clock);
    const std::time_t now = clock.tv_sec;
    const long long now_ns = static_cast<long long>(clock.tv_sec) * 1000000000LL + clock.tv_nsec;
    const std::string id = NewId(now);
    const std::string copy = PathOf(folder, id, kCopy);
    if (const int e = CopyFileQuietly(source, copy); e != 0) {
        error = "the support file cannot be copied into the outbox (" + std::string(std::strerror(e)) + ")";
        return "";
    }
    Fields record = fields;
    // Inserting in front twice leaves "queued" first and "queued_ns" second, ahead of any caller's
    // field of the same name.
    record.insert(record.begin(), {"queued_ns", std::to_string(now_ns)});
    record.insert(record.begin(), {"queued", std::to_string(static_cast<long long>(now))});
    if (!WriteFileAtomically(PathOf(folder, id, kRecord), FormatFields(record), 0600)) {
        // Without its record the copy would never be listed, and so never be counted or dropped.
        DeleteFileQuiet(copy);
        error = "the outbox record cannot be written";
        return "";
    }

    // The bounds: the new item stays, the oldest others go.
    std::vector<Item> items;
    List(items);
    long long bytes = 0;
    for (const Item& i : items) bytes += i.size;
    auto count = static_cast<long>(items.size());
    // With a limit of 3 and 4 items listed, one drop brings the count to 3 and the loop stops,
    // provided the bytes fit too.
    for (const Item& i : items) {
        if (count <= settings.outbox_max_count && bytes <= settings.outbox_max_bytes) break;
        // The new item need not be last in the list: after the clock was set back it can sort
        // before older ones.
        if (i.id == id) continue;
        // An item that could not be dropped stays in the totals, so the loop goes on to the next
        // oldest.
        if (Drop(i.id)) {
            dropped.push_back(i);
            --count;
            bytes -= i.size;
        }
    }
    return id;
}

bool Update(const std::string& id, const Fields& fields) {
    Item item;
    if (!Find(id, item)) return false;
    // The given fields replace the whole set, so a field left out is lost. Only the two times are
    // carried over, as text, which keeps the item's place in the order.
    Fields record = fields;
    record.insert(record.begin(), {"queued_ns", item.Value("queued_ns")});
    record.insert(record.begin(), {"queued", item.Value("queued")});
    return WriteFileAtomically(PathOf(OutboxFolder(), id, kRecord), FormatFields(record), 0600);
}

bool ClaimUploadName(const std::string& name) {
    const std::string folder = ClaimsFolder(name);
    if (folder.empty()) return true;
    // Old claims go before the new one is tried, so a name whose claim has just run out can be
    // taken in this same call.
    ForgetOldClaims(folder, std::time(nullptr));
    const std::string path = folder + "/" + name;
    // Only a file already there refuses the name; any other failure to create it counts as free.
    return CreateNewFile(path) != EEXIST;
}

void ReleaseUploadName(const std::string& name) {
    if (const std::string folder = ClaimsFolder(name); !folder.empty()) {
        DeleteFileQuiet(folder + "/" + name);
    }
}

bool Drop(const std::string& id) {
    Item item;
    if (!Find(id, item)) return false;
    const std::string folder = OutboxFolder();
    // The record goes first: a copy without a record is no item, and the next Add of the
    // same id cannot happen (the random part).
    DeleteFileQuiet(PathOf(folder, id, kRecord));
    DeleteFileQuiet(PathOf(folder, id, kCopy));
    // The record alone decides the result, since without it the item is no longer listed.
    return GetFileSize(PathOf(folder, id, kRecord)) < 0;
}

}  // namespace twsupport::platform::outbox
