// The text of the bench corpus: log lines with time stamps, levels, module names, request
// IDs and hex values, stack traces, settings, JSON state and caches, from a seeded
// generator, so that the same seed gives the same bytes on every platform. zip -6 packs
// its logs at about 4:1, as real application logs pack.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace corpus {


// splitmix64: tiny, and the same numbers on every platform and standard library.
struct Random {
    // The whole generator is this one number, so a copy of a Random replays the same values. That
    // is why the functions below take it by reference: each draw must move the caller's sequence
    // on.
    std::uint64_t state;
    // Steps the state by a fixed odd constant and scrambles a copy of it. The scrambled value
    // never goes back into the state, so even a seed of 0 works.
    std::uint64_t Next() {
        std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    // The remainder gives 0 to n - 1, so n must not be 0. Small values come up very slightly more
    // often when n is no power of two, which does not matter for the small n used here.
    std::uint64_t Below(std::uint64_t n) { return Next() % n; }
    // Both ends are included: Between(1, 24) is 1 + Below(24), so 1 to 24. hi must not be less
    // than lo, and the full 64-bit range would wrap to Below(0).
    std::uint64_t Between(std::uint64_t lo, std::uint64_t hi) { return lo + Below(hi - lo + 1); }
};

// 64 bits wide, so that sizes built from it, such as 100 * kMiB, are computed in 64 bits too.
constexpr std::uint64_t kMiB = 1024 * 1024;

// Several draws below use the literal 24 for the length of this list, so change both together.
// make_corpus also names log files after entries 1 to 14, so the order shows up in file names.
const char* const kModules[] = {
    "scheduler", "http.server", "db.pool",   "cache",     "auth",     "sync.engine",
    "licence",   "updater",     "ui.main",   "ui.editor", "render",   "import.csv",
    "export",    "mailer",      "telemetry", "storage",   "indexer",  "backup",
    "network",   "plugins",     "printing",  "session",   "workspace", "journal"};
// The lengths of this list and the next two (8, 6 and 5) are written as literals at the draws; a
// shorter list would be read past its end.
const char* const kUsers[] = {"ann", "bo", "carla", "dev", "emil", "farah", "gus", "hana"};
const char* const kTables[] = {"orders", "customers", "invoices", "stock", "audit", "events"};
const char* const kHosts[] = {"db01.internal", "db02.internal", "cache01", "files.example.org",
                              "update.example.org"};

// Turns random bits into digits, the lowest four bits first: a value ending in 0x1a starts the
// text with "a1". One draw is made even when digits is 0.
inline std::string Hex(Random& r, int digits) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out(static_cast<std::size_t>(digits), '0');
    std::uint64_t v = r.Next();
    for (int i = 0; i < digits; ++i) {
        // One draw holds 16 digits of four bits, so longer texts need a second one. That covers 32
        // digits; from there on the digits would all be 0.
        if (i == 16) v = r.Next();
        out[static_cast<std::size_t>(i)] = kDigits[v & 15];
        v >>= 4;
    }
    return out;
}

inline std::string Num(std::uint64_t v) { return std::to_string(v); }

// A log's clock and the requests in flight, so that IDs repeat over a few lines.
struct LogState {
    std::uint64_t millis;  // since 2026-01-01 00:00
    // Eight slots, empty at first; LogLine fills a slot when it first picks it.
    std::string requests[8];
    // Drawn once per log, so that all lines of a log show the same process.
    int pid;
};

// Every month has 28 days here, so each date exists without a calendar. 2,595,600,000 ms is day 30
// plus one hour: month 1 + 30 / 28 = 2, day 1 + 30 % 28 = 3, so "2026-02-03 01:00:00.000". After
// 336 days the month starts again at 01 in the same year, which is why logs start within the first
// 300 days.
inline std::string Stamp(std::uint64_t millis) {
    const std::uint64_t day = millis / 86400000, rest = millis % 86400000;
    char out[40];
    std::snprintf(out, sizeof out, "2026-%02u-%02u %02u:%02u:%02u.%03u",
                  static_cast<unsigned>(1 + (day / 28) % 12), static_cast<unsigned>(1 + day % 28),
                  static_cast<unsigned>(rest / 3600000), static_cast<unsigned>(rest / 60000 % 60),
                  static_cast<unsigned>(rest / 1000 % 60), static_cast<unsigned>(rest % 1000));
    return out;
}

// Appends one line to out and, after some errors, a stack trace. It does not clear out, so callers
// can build up a block and check its size after each call.
inline void LogLine(Random& r, LogState& s, std::string& out) {
    // Moves on by 0 to 39 ms, so the clock never runs backwards within a log and neighbouring
    // lines may share a stamp.
    s.millis += r.Below(40);
    const std::uint64_t roll = r.Below(100);
    // 30% DEBUG, 56% INFO, 10% WARN and 4% ERROR: a roll of 90 is not below 86 but below 96, so
    // WARN. The names are padded to five characters to keep the columns aligned.
    const char* level = roll < 30 ? "DEBUG" : roll < 86 ? "INFO " : roll < 96 ? "WARN " : "ERROR";
    const char* module = kModules[r.Below(sizeof kModules / sizeof *kModules)];
    // A reference, so that a new ID stays in the slot for later lines.
    std::string& request = s.requests[r.Below(8)];
    // A filled slot keeps its ID one time in three and otherwise gets a new one.
    if (request.empty() || r.Below(3) != 0) request = Hex(r, 16);
    out += Stamp(s.millis);
    out += ' ';
    out += level;
    out += " [";
    out += Num(static_cast<std::uint64_t>(s.pid));
    out += ':';
    out += Num(r.Between(1, 24));
    out += "] ";
    out += module;
    out += " req=";
    out += request;
    out += ' ';
    // Twelve equally likely messages; default takes the roll of 11.
    switch (r.Below(12)) {
        case 0:
            out += "GET /api/v2/" + std::string(kTables[r.Below(6)]) + "/" + Num(r.Below(100000)) +
                   " -> " + (r.Below(20) == 0 ? "404" : "200") + " in " + Num(r.Below(900)) + " ms";
            break;
        case 1:
            out += "query on " + std::string(kTables[r.Below(6)]) + " returned " +
                   Num(r.Below(5000)) + " rows in " + Num(r.Below(300)) + " ms (plan " +
                   Hex(r, 8) + ")";
            break;
        case 2:
            out += "user " + std::string(kUsers[r.Below(8)]) + " opened document " +
                   Num(r.Below(20000)) + " (revision " + Num(r.Below(300)) + ")";
            break;
        case 3:
            out += "cache " + std::string(r.Below(3) ? "hit" : "miss") + " for key 0x" + Hex(r, 12) +
                   ", size " + Num(r.Below(65536)) + " bytes";
            break;
        case 4:
            out += "connection to " + std::string(kHosts[r.Below(5)]) + ":" +
                   Num(r.Below(2) ? 443 : 5432) + " established, tls=1.3, rtt " +
                   Num(r.Below(80)) + " ms";
            break;
        case 5:
            out += "worker " + Num(r.Below(16)) + " finished job " + Num(r.Below(1000000)) +
                   " in " + Num(r.Below(2000)) + " ms (queue depth " + Num(r.Below(40)) + ")";
            break;
        case 6:
            out += "checksum 0x" + Hex(r, 8) + " for block " + Num(r.Below(1u << 20)) + " at offset 0x" +
                   Hex(r, 10);
            break;
        case 7:
            out += "settings saved: theme=" + std::string(r.Below(2) ? "dark" : "light") +
                   " autosave=" + Num(r.Below(30)) + "min recent=" + Num(r.Below(20));
            break;
        case 8:
            out += "memory: heap " + Num(r.Between(100, 900)) + " MiB, rss " +
                   Num(r.Between(200, 1500)) + " MiB, handles " + Num(r.Below(4000));
            break;
        case 9:
            out += "retrying request after timeout (attempt " + Num(r.Between(1, 5)) + " of 5, backoff " +
                   Num(r.Below(8000)) + " ms)";
            break;
        case 10:
            out += "sync batch " + Hex(r, 8) + " committed: " + Num(r.Below(500)) + " inserted, " +
                   Num(r.Below(200)) + " updated, " + Num(r.Below(20)) + " deleted";
            break;
        default:
            out += "event " + std::string(kModules[r.Below(24)]) + ".changed dispatched to " +
                   Num(r.Below(12)) + " listeners";
            break;
    }
    out += '\n';
    // Only "ERROR" starts with E. One error in three gets a trace, about 1.3% of lines.
    if (level[0] == 'E' && r.Below(3) == 0) {
        // Stack traces repeat their frames, as real ones do.
        const int depth = static_cast<int>(r.Between(4, 12));
        out += "Traceback (most recent call first): InvalidOperation: state " + Hex(r, 6) + "\n";
        for (int i = 0; i < depth; ++i) {
            out += "    at Tarnwell." + std::string(kModules[r.Below(24)]) + ".Handler.Process(Context ctx) in "
                   "src/" + kModules[r.Below(24)] + "/handler.cs:line " + Num(r.Below(900)) + "\n";
        }
    }
}

inline bool WriteFile(const std::string& path, const std::string& data) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    // An empty string passes too: 0 bytes written equals a size of 0, and the file is left empty.
    const bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    // fclose stands first so that it runs even after a short write. Its result counts because
    // buffered bytes may reach the disk only here, and a full disk may show up only now.
    return std::fclose(f) == 0 && ok;
}

// A log of `size` bytes, written in blocks so that memory stays small.
inline bool WriteLog(const std::string& path, std::uint64_t size, Random& r) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    // Braces evaluate their values from left to right, so the start time is drawn before the
    // process number.
    LogState state{r.Below(300ULL * 86400000), {}, static_cast<int>(r.Between(1000, 60000))};
    std::string block;
    std::uint64_t written = 0;
    bool ok = true;
    while (ok && written < size) {
        // Empties the text but normally keeps its memory, so the blocks share one buffer of a
        // little over 1 MiB.
        block.clear();
        while (block.size() < 1024 * 1024) LogLine(r, state, block);
        // A block ends with a whole entry, a little past 1 MiB; the last one is cut to what is
        // left, often in the middle of a line, so that the file has exactly size bytes. A size of
        // 0 leaves an empty file and returns true.
        const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), size - written));
        ok = std::fwrite(block.data(), 1, take, f) == take;
        written += take;
    }
    return std::fclose(f) == 0 && ok;
}

inline std::string RandomBytes(std::uint64_t size, Random& r) {
    std::string out(static_cast<std::size_t>(size), '\0');
    for (std::size_t i = 0; i < out.size(); i += 8) {
        const std::uint64_t v = r.Next();
        // The last copy is shorter when size is no multiple of 8: 20 bytes are filled by copies of
        // 8, 8 and 4.
        std::memcpy(&out[i], &v, std::min<std::size_t>(8, out.size() - i));
    }
    return out;
}

// Small application data: settings, state, recent lists, small logs and caches.
inline std::string SmallFile(Random& r, std::uint64_t size, int kind) {
    std::string out;
    if (kind == 0) {  // settings
        while (out.size() < size) {
            out += "[" + std::string(kModules[r.Below(24)]) + "]\r\n";
            // The size is checked inside the section too, so that the text runs past size by one
            // entry at most.
            for (int i = 0; i < 6 && out.size() < size; ++i) {
                out += "Option" + Num(r.Below(40)) + "=" +
                       (r.Below(3) == 0 ? Hex(r, 8) : Num(r.Below(1000))) + "\r\n";
            }
        }
    } else if (kind == 1) {  // state as JSON
        out += "{\n  \"version\": 3,\n  \"items\": [\n";
        while (out.size() < size) {
            out += "    {\"id\": \"" + Hex(r, 12) + "\", \"name\": \"" + kTables[r.Below(6)] + "-" +
                   Num(r.Below(1000)) + "\", \"owner\": \"" + kUsers[r.Below(8)] +
                   "\", \"size\": " + Num(r.Below(1000000)) + ", \"pinned\": " +
                   (r.Below(2) ? "true" : "false") + "},\n";
        }
        out += "  ]\n}\n";
    } else if (kind == 2) {  // a small log
        // Each small log has its own clock, process and request slots, so IDs repeat only within
        // one file.
        LogState state{r.Below(300ULL * 86400000), {}, static_cast<int>(r.Between(1000, 60000))};
        while (out.size() < size) LogLine(r, state, out);
    } else {  // a cache: thumbnails, hashes
        return RandomBytes(size, r);
    }
    // The branches that get here have built at least size bytes, so this only cuts and never pads.
    // The last entry may end in the middle. Callers add size to their totals without looking at
    // the file, so the length must be exact.
    out.resize(static_cast<std::size_t>(size));
    return out;
}

}  // namespace corpus
