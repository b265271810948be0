/*
 * Runs timer callbacks one after another on the calling thread, earliest first. StartTimer files a
 * callback under its due time, and the Run methods all go through RunNext, differing only in when
 * they stop. Nothing fires unless one of them is running.
 */
#include "twsupport/event_loop.h"

#include <thread>

#include "twsupport/support_file_generator.h"

namespace twsupport {

EventLoop::~EventLoop() = default;

EventLoop::TimerId SimpleEventLoop::StartTimer(std::chrono::milliseconds delay,
                                               std::function<void()> callback) {
    const TimerId id = next_id_++;
    timers_.emplace(Clock::now() + delay, Timer{id, std::move(callback)});
    return id;
}

// Timers are ordered by time, so an id has to be searched for; one that already ran or is unknown
// is ignored.
void SimpleEventLoop::CancelTimer(TimerId id) {
    for (auto it = timers_.begin(); it != timers_.end(); ++it) {
        if (it->second.id == id) {
            timers_.erase(it);
            return;
        }
    }
}

// Runs the earliest timer if it falls due before `limit`, sleeping until it is due.
bool SimpleEventLoop::RunNext(Clock::time_point limit) {
    if (timers_.empty()) return false;
    auto it = timers_.begin();
    if (it->first > limit) return false;
    std::this_thread::sleep_until(it->first);
    // The callback may start or cancel timers, so take it out first.
    auto callback = std::move(it->second.callback);
    timers_.erase(it);
    callback();
    return true;
}

void SimpleEventLoop::RunUntilIdle() {
    while (RunNext(Clock::time_point::max())) {
    }
}

void SimpleEventLoop::RunUntilDone(const SupportFileGenerator& component) {
    // Also ends when no timer is left, even if the component still reports pending work.
    while (component.PendingWork() && RunNext(Clock::time_point::max())) {
    }
}

void SimpleEventLoop::RunFor(std::chrono::milliseconds duration) {
    const auto end = Clock::now() + duration;
    while (RunNext(end)) {
    }
    // Waits out the rest, so the call lasts the full duration even without timers.
    std::this_thread::sleep_until(end);
}

int SimpleEventLoop::RunDue() {
    int ran = 0;
    // Taken once, so timers that callbacks start for a later time wait for the next call.
    const auto now = Clock::now();
    while (RunNext(now)) ++ran;
    return ran;
}

SimpleEventLoop& SimpleEventLoop::ForThisThread() {
    // Each thread has its own loop and timers, which end with the thread.
    thread_local SimpleEventLoop loop;
    return loop;
}

}  // namespace twsupport
