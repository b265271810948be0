// The test hooks of the system-call seam, the same on every system.
#include <array>
#include <atomic>
#include <cerrno>
#include <mutex>

#include "platform/syscalls.h"

namespace twsupport::platform::sys {
namespace {

// One entry for each Call value; the members are atomic because the intercepted calls may come
// from several threads.
struct Injection {
    std::atomic<int> countdown{0};  // 0: none armed
    std::atomic<int> error{0};
};

std::array<Injection, static_cast<std::size_t>(Call::Count)>& Injections() {
    static std::array<Injection, static_cast<std::size_t>(Call::Count)> table;
    return table;
}

std::mutex& HookMutex() {
    static std::mutex m;
    return m;
}

std::function<void(const char*)>& RenameHook() {
    static std::function<void(const char*)> hook;
    return hook;
}

}  // namespace

bool Injected(Call call) {
    auto& inj = Injections()[static_cast<std::size_t>(call)];
    int left = inj.countdown.load();
    // A failed exchange reloads `left`, so two threads never use up the same count. Armed with 3,
    // the calls go 3 to 2, 2 to 1 and 1 to 0; the third fails, and later ones pass.
    while (left > 0) {
        if (inj.countdown.compare_exchange_weak(left, left - 1)) {
            if (left == 1) {
                errno = inj.error.load();
                return true;
            }
            return false;
        }
    }
    return false;
}

void AfterRename(const char* to) {
    std::function<void(const char*)> hook;
    {
        // The hook is copied under the lock but run outside it, so it may itself call Rename or
        // SetRenameHook without a deadlock.
        std::lock_guard lock(HookMutex());
        hook = RenameHook();
    }
    if (hook) hook(to);
}

void InjectFailure(Call call, int nth, int error) {
    auto& inj = Injections()[static_cast<std::size_t>(call)];
    // The error is stored before the countdown, so a call that sees the new count also finds its
    // errno.
    inj.error = error;
    inj.countdown = nth;
}

void SetRenameHook(std::function<void(const char* to)> hook) {
    std::lock_guard lock(HookMutex());
    RenameHook() = std::move(hook);
}

void ClearInjectedFailures() {
    // Only the countdowns are cleared; a rename hook stays until SetRenameHook replaces it.
    for (auto& inj : Injections()) inj.countdown = 0;
}

}  // namespace twsupport::platform::sys
