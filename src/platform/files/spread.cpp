// Work made of system calls (a stat of each of many files) spread over a few threads.

#include <algorithm>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/files/files.h"

namespace twsupport::platform {
namespace {

// Below this many, a thread costs more than it saves.
constexpr std::size_t kSpreadFrom = 512;
// Past this, the threads mostly queue for the same folder in the kernel.
constexpr unsigned kMostThreads = 8;

}  // namespace

void SpreadOverThreads(std::size_t count, const std::function<void(std::size_t, std::size_t)>& work) {
    const unsigned cpus = std::max(1u, std::thread::hardware_concurrency());
    const auto ranges = static_cast<std::size_t>(
        count < kSpreadFrom ? 1 : std::min<std::size_t>({kMostThreads, cpus, count / (kSpreadFrom / 2)}));
    if (ranges <= 1) {
        if (count > 0) work(0, count);
        return;
    }
    std::vector<std::exception_ptr> failures(ranges);
    auto run = [&](std::size_t range) {
        try {
            work(count * range / ranges, count * (range + 1) / ranges);
        } catch (...) {
            failures[range] = std::current_exception();
        }
    };
    std::vector<std::thread> threads;
    threads.reserve(ranges - 1);
    std::size_t next = 1;
    for (; next < ranges; ++next) {
        try {
            threads.emplace_back(run, next);
        } catch (const std::system_error&) {
            break;  // what found no thread is done here
        }
    }
    run(0);
    for (std::size_t range = next; range < ranges; ++range) run(range);
    for (auto& thread : threads) thread.join();
    for (const auto& failure : failures) {
        if (failure) std::rethrow_exception(failure);
    }
}

}  // namespace twsupport::platform
