// Uploads one file with FtpUploadFile and prints the time it took, for scripts/bench.
//
//   upload_bench LOCAL_FILE HOST:PORT/REMOTE_PATH [USER PASSWORD]

#include <chrono>
#include <cstdio>
#include <string>

#include "platform/files/files.h"
#include "platform/internet/internet.h"

// Times a single FtpUploadFile call with a steady clock, which changes to the system time do not
// disturb. The progress callback only counts its calls and leaves its bool alone. The file size is
// read after the clock has stopped, to work out MiB/s. The upload's result becomes the exit
// status; 64 means wrong usage.
int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: upload_bench LOCAL_FILE HOST:PORT/REMOTE_PATH [USER PASSWORD]\n");
        return 64;
    }
    const std::string user = argc > 3 ? argv[3] : "";
    const std::string password = argc > 4 ? argv[4] : "";
    long steps = 0;
    const auto start = std::chrono::steady_clock::now();
    const std::int32_t result = twsupport::platform::FtpUploadFile(
        argv[1], argv[2], [&](std::int16_t, bool&) { ++steps; }, user, password);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double mib = twsupport::platform::GetFileSize(argv[1]) / (1024.0 * 1024.0);
    std::printf("result %d, %.1f MiB in %.3f s, %.0f MiB/s, %ld progress steps\n",
                static_cast<int>(result), mib, seconds, mib / seconds, steps);
    return result;
}
