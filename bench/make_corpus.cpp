// Writes the seeded bench corpus into a folder, the same bytes for the same seed. The main
// shape: a few 100 MiB logs, rotated logs of 15-20 MiB, middle-sized logs, some
// incompressible blobs and thousands of small application-data files (settings, state,
// small logs, caches). The other shapes, each in a folder or file of its own:
//
//   make_corpus FOLDER [SEED] [SCALE_PERCENT]        the main shape
//   make_corpus --small-files FOLDER [SEED] [COUNT]  COUNT (50,000) files of 1-4 KiB
//   make_corpus --compressed FOLDER [SEED] [SCALE_PERCENT]
//                                                    already-compressed files: gzip'd
//                                                    rotated logs and zip archives
//   make_corpus --one-log FILE MIB [SEED]            one log of MIB MiB

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "corpus.h"

namespace {

using namespace corpus;

int MakeCorpus(const std::string& folder, std::uint64_t seed, std::uint64_t scale) {
    ::mkdir(folder.c_str(), 0755);
    Random r{seed};
    auto scaled = [&](std::uint64_t bytes) { return bytes * scale / 100; };
    std::uint64_t total = 0;
    int files = 0;
    auto log = [&](const std::string& name, std::uint64_t size) {
        if (!WriteLog(folder + "/" + name, size, r)) return false;
        total += size;
        ++files;
        return true;
    };
    const char* const kApps[] = {"Tarnwell", "TarnwellSync", "TarnwellPrint"};
    for (int i = 0; i < 3; ++i) {
        if (!log(std::string(kApps[i]) + ".log", scaled(100 * kMiB))) return 1;
    }
    for (int i = 1; i <= 16; ++i) {
        if (!log("Tarnwell.20261" + Num(100 + static_cast<std::uint64_t>(i)) + ".log",
                 scaled(r.Between(15 * kMiB, 20 * kMiB)))) {
            return 1;
        }
    }
    for (int i = 1; i <= 14; ++i) {
        if (!log(std::string(kModules[i]) + ".log", scaled(r.Between(2 * kMiB + kMiB / 2, 5 * kMiB)))) {
            return 1;
        }
    }
    for (int i = 1; i <= 6; ++i) {  // media, archives, encrypted stores
        const std::uint64_t size = scaled(r.Between(2 * kMiB + kMiB / 4, 6 * kMiB));
        if (!WriteFile(folder + "/blob" + Num(static_cast<std::uint64_t>(i)) + ".dat", RandomBytes(size, r))) return 1;
        total += size;
        ++files;
    }
    for (int i = 0; i < 4502; ++i) {
        const std::uint64_t roll = r.Below(100);
        const int kind = roll < 35 ? 0 : roll < 60 ? 1 : roll < 96 ? 2 : 3;
        // Mostly a few KiB, now and then up to 64 KiB.
        const std::uint64_t size = r.Below(10) == 0 ? r.Between(16 * 1024, 64 * 1024) : r.Between(200, 6000);
        const char* const kExt[] = {".ini", ".json", ".log", ".cache"};
        const std::string name = "appdata-" + Num(static_cast<std::uint64_t>(i)) + kExt[kind];
        if (!WriteFile(folder + "/" + name, SmallFile(r, size, kind))) return 1;
        total += size;
        ++files;
    }
    std::printf("%d files, %.1f MiB\n", files, static_cast<double>(total) / static_cast<double>(kMiB));
    return 0;
}


// Small files as a profile folder holds them: settings, state and small logs of 1-4 KiB.
int MakeSmallFiles(const std::string& folder, std::uint64_t seed, std::uint64_t count) {
    ::mkdir(folder.c_str(), 0755);
    Random r{seed};
    const char* const kExt[] = {".ini", ".json", ".log"};
    std::uint64_t total = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        const int kind = static_cast<int>(r.Below(3));
        const std::uint64_t size = r.Between(1024, 4096);
        char name[32];
        std::snprintf(name, sizeof name, "s%05llu", static_cast<unsigned long long>(i));
        if (!WriteFile(folder + "/" + name + kExt[kind], SmallFile(r, size, kind))) return 1;
        total += size;
    }
    std::printf("%llu files, %.1f MiB\n", static_cast<unsigned long long>(count),
                static_cast<double>(total) / static_cast<double>(kMiB));
    return 0;
}

// Log text deflated by zlib into a gzip file, as logrotate leaves old logs.
bool WriteGzipLog(const std::string& path, std::uint64_t size, Random& r, std::uint64_t& written) {
    gzFile out = gzopen(path.c_str(), "wb6");
    if (out == nullptr) return false;
    LogState state{r.Below(300ULL * 86400000), {}, static_cast<int>(r.Between(1000, 60000))};
    std::string block;
    bool ok = true;
    for (std::uint64_t done = 0; ok && done < size;) {
        block.clear();
        while (block.size() < 1024 * 1024) LogLine(r, state, block);
        const auto take = static_cast<unsigned>(std::min<std::uint64_t>(block.size(), size - done));
        ok = gzwrite(out, block.data(), take) == static_cast<int>(take);
        done += take;
    }
    ok = gzclose(out) == Z_OK && ok;
    struct stat st{};
    if (ok && ::stat(path.c_str(), &st) == 0) written += static_cast<std::uint64_t>(st.st_size);
    return ok;
}

// Files that are compressed already: rotated logs in gzip, media and archives in random
// bytes (which is what compressed data looks like to a deflater).
int MakeCompressed(const std::string& folder, std::uint64_t seed, std::uint64_t scale) {
    ::mkdir(folder.c_str(), 0755);
    Random r{seed};
    auto scaled = [&](std::uint64_t bytes) { return bytes * scale / 100; };
    std::uint64_t total = 0;
    int files = 0;
    for (int i = 1; i <= 24; ++i) {
        if (!WriteGzipLog(folder + "/Tarnwell.log." + Num(static_cast<std::uint64_t>(i)) + ".gz",
                          scaled(r.Between(20 * kMiB, 40 * kMiB)), r, total)) {
            return 1;
        }
        ++files;
    }
    const char* const kExt[] = {".jpg", ".png", ".7z", ".mp4"};
    for (int i = 1; i <= 12; ++i) {
        const std::uint64_t size = scaled(r.Between(1 * kMiB, 12 * kMiB));
        if (!WriteFile(folder + "/media" + Num(static_cast<std::uint64_t>(i)) + kExt[i % 4], RandomBytes(size, r))) {
            return 1;
        }
        total += size;
        ++files;
    }
    std::printf("%d files, %.1f MiB\n", files, static_cast<double>(total) / static_cast<double>(kMiB));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    auto arg = [&](int i, std::uint64_t fallback) {
        return argc > i ? std::strtoull(argv[i], nullptr, 10) : fallback;
    };
    if (argc >= 4 && std::strcmp(argv[1], "--one-log") == 0) {
        Random r{arg(4, 1)};
        return WriteLog(argv[2], std::strtoull(argv[3], nullptr, 10) * kMiB, r) ? 0 : 1;
    }
    if (argc >= 3 && std::strcmp(argv[1], "--small-files") == 0) {
        return MakeSmallFiles(argv[2], arg(3, 1), arg(4, 50000));
    }
    if (argc >= 3 && std::strcmp(argv[1], "--compressed") == 0) {
        const std::uint64_t scale = arg(4, 100);
        return MakeCompressed(argv[2], arg(3, 1), scale == 0 ? 100 : scale);
    }
    if (argc < 2 || argv[1][0] == '-') {
        std::fprintf(stderr, "usage: make_corpus FOLDER [SEED] [SCALE_PERCENT]\n"
                             "       make_corpus --small-files FOLDER [SEED] [COUNT]\n"
                             "       make_corpus --compressed FOLDER [SEED] [SCALE_PERCENT]\n"
                             "       make_corpus --one-log FILE MIB [SEED]\n");
        return 2;
    }
    const std::uint64_t seed = arg(2, 1);
    const std::uint64_t scale = arg(3, 100);
    return MakeCorpus(argv[1], seed, scale == 0 ? 100 : scale);
}
