// Building support files from a generated corpus: throughput and peak memory.
//
//   cmake --preset default -DTWSUPPORT_BUILD_BENCH=ON && cmake --build --preset default
//   build/default/bench/zip_bench                      # 200 MB corpus
//   TWSUPPORT_BENCH_MB=50 build/default/bench/zip_bench
//
// The corpus (application logs of 1 to 8 MiB, which pack at about 4:1 as real ones do,
// plus a folder of small settings, state and log files) is written once into $TMPDIR and
// removed at the end.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "corpus.h"
#include "platform/archive/archive.h"

namespace {

namespace fs = std::filesystem;
using twsupport::platform::ApplySupportFileOptions;
using twsupport::platform::BuildZipArchive;
using twsupport::platform::ResetZipWriter;
using twsupport::platform::ZipWriter;

// Measures how fast BuildZipArchive packs two folders, a few big logs and many small files, and
// what memory that takes. main has the shared corpus written first; then each benchmark goes
// through Run, which sets up one writer, builds and deletes the archive once per iteration and
// turns sizes, memory and callback counts into counters. The corpus stays the same throughout, so
// both benchmarks read the files of one setup.
constexpr std::size_t kMiB = 1024 * 1024;

// This is the peak of the whole process so far and never falls. A later benchmark shows growth
// only where it goes above what earlier ones reached, so run one alone to see its own peak.
double PeakRssMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
}

// atol gives 0 for text that is no number, so that, 0 and negative values all fall back to 200. A
// value of 50 gives 52,428,800 bytes.
std::size_t CorpusBytes() {
    const char* mb = std::getenv("TWSUPPORT_BENCH_MB");
    const long value = mb != nullptr ? std::atol(mb) : 200;
    return static_cast<std::size_t>(value > 0 ? value : 200) * kMiB;
}

class Corpus {
public:
    Corpus() {
        std::string pattern = (fs::temp_directory_path() / "twsupport-bench-XXXXXX").string();
        // mkdtemp writes the chosen name over the X's, so it needs a buffer it may change; root_
        // is taken from the string afterwards.
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        root_ = pattern;
        fs::create_directories(root_ / "big");
        fs::create_directories(root_ / "small");
        fs::create_directories(root_ / "out");
        // A fixed seed, so that runs can be compared.
        corpus::Random random{42};
        const std::size_t total = CorpusBytes();
        for (int i = 0; big_bytes_ < total; ++i) {
            // The last file gets only what is left, so the sizes add up to exactly total and the
            // loop ends.
            const std::size_t size = std::min<std::size_t>(random.Between(1, 8) * kMiB, total - big_bytes_);
            const fs::path file = root_ / "big" / ("file" + std::to_string(i) + ".log");
            if (!corpus::WriteLog(file.string(), size, random)) std::abort();
            big_bytes_ += size;
        }
        for (int i = 0; i < 5000; ++i) {
            // Kinds 0 to 2 only: settings, JSON and logs, without the random bytes of kind 3,
            // which would not pack.
            const int kind = static_cast<int>(random.Below(3));
            const std::size_t size = random.Between(1024, 4096);
            const fs::path file = root_ / "small" / ("note" + std::to_string(i) + ".txt");
            if (!corpus::WriteFile(file.string(), corpus::SmallFile(random, size, kind))) std::abort();
            small_bytes_ += size;
        }
    }
    ~Corpus() {
        // With an error code remove_all reports failure without throwing, which a destructor must
        // not do.
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    std::string Pattern(const char* folder) const { return (root_ / folder / "*").string(); }
    std::string Archive() const { return (root_ / "out" / "support.ZIP").string(); }
    std::size_t big_bytes() const { return big_bytes_; }
    std::size_t small_bytes() const { return small_bytes_; }

private:
    fs::path root_;
    std::size_t big_bytes_ = 0;
    std::size_t small_bytes_ = 0;
};

Corpus& TheCorpus() {
    // Built at the first call and destroyed at normal program exit, which removes the folder.
    static Corpus corpus;
    return corpus;
}

void Run(benchmark::State& state, const char* folder, std::size_t bytes) {
    Corpus& corpus = TheCorpus();
    ZipWriter writer;
    ResetZipWriter(writer);
    ApplySupportFileOptions(writer);
    std::int64_t notifications = 0;
    writer.ZipMajorStatus = [&](std::string&, std::int32_t&, std::int32_t&) { ++notifications; };
    writer.ZipMinorStatus = [&](std::string&, std::int32_t&, std::int32_t&) { ++notifications; };
    // Read before the first build, so that the growth counter covers the builds.
    const double rss_before = PeakRssMiB();
    const std::string list = " \"" + corpus.Pattern(folder) + "\"";
    std::uintmax_t archive_size = 0;
    for (auto _ : state) {
        if (BuildZipArchive(corpus.Archive(), list, writer) != 0) {
            // SkipWithError marks the run as failed but does not leave the loop, hence the break.
            state.SkipWithError(writer.last_error.c_str());
            break;
        }
        archive_size = fs::file_size(corpus.Archive());
        fs::remove(corpus.Archive());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
    state.counters["input_MiB"] = static_cast<double>(bytes) / kMiB;
    // Output over input, so smaller is better: packing at 4:1 shows as 0.25. It comes from the
    // last archive built.
    state.counters["ratio"] = static_cast<double>(archive_size) / static_cast<double>(bytes);
    state.counters["peak_rss_MiB"] = PeakRssMiB();
    state.counters["rss_growth_MiB"] = PeakRssMiB() - rss_before;
    // kAvgIterations divides by the iterations: 300 calls over 3 builds show as 100.
    state.counters["notifications"] = benchmark::Counter(
        static_cast<double>(notifications), benchmark::Counter::kAvgIterations);
}

void BM_BigFiles(benchmark::State& state) { Run(state, "big", TheCorpus().big_bytes()); }
void BM_SmallFiles(benchmark::State& state) { Run(state, "small", TheCorpus().small_bytes()); }

// Fixed iteration counts keep the library from repeating these long builds until its timing
// settles. Real time makes the rates include waiting for the disk.
BENCHMARK(BM_BigFiles)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_SmallFiles)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Initialize has taken the library's own flags out of argv, so whatever is left is unknown.
    // Checking here ends a mistyped call before the corpus is written.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    TheCorpus();  // written before any measurement
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
