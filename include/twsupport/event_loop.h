#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>

#include "twsupport/export.h"

namespace twsupport {

class SupportFileGenerator;

// One-shot timers on the host's user-interface thread. The component calls these only
// from that thread; callbacks must run there too, never on another thread.
class TWSUPPORT_API EventLoop {
public:
    using TimerId = std::uint64_t;
    virtual ~EventLoop();
    // Calls `callback` once, no sooner than `delay` from now. Ids are never 0.
    virtual TimerId StartTimer(std::chrono::milliseconds delay, std::function<void()> callback) = 0;
    // A timer that already fired or was cancelled is ignored.
    virtual void CancelTimer(TimerId id) = 0;
};

// A loop for hosts without a toolkit: timers run on the thread that runs the loop.
class TWSUPPORT_API SimpleEventLoop : public EventLoop {
public:
    TimerId StartTimer(std::chrono::milliseconds delay, std::function<void()> callback) override;
    void CancelTimer(TimerId id) override;

    // Runs due timers, waiting for later ones, until none is left.
    void RunUntilIdle();
    // Runs timers until `component` has no background work waiting on this loop (a
    // generation or transmission started without Synchronous), or the loop has no timer
    // left. For hosts without a loop of their own: call it after a background start.
    void RunUntilDone(const SupportFileGenerator& component);
    // Runs timers that fall due within `duration`, then returns.
    void RunFor(std::chrono::milliseconds duration);
    // Runs the timers that are due now, without waiting; returns how many ran.
    int RunDue();
    std::size_t PendingTimers() const { return timers_.size(); }

    // The loop that components use when their host gives none; one per thread.
    static SimpleEventLoop& ForThisThread();

private:
    using Clock = std::chrono::steady_clock;
    struct Timer {
        TimerId id;
        std::function<void()> callback;
    };
    bool RunNext(Clock::time_point limit);

    std::multimap<Clock::time_point, Timer> timers_;
    TimerId next_id_ = 1;
};

}  // namespace twsupport
