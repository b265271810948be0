/*
 * Runs callbacks once after a delay on Qt's event loop. timers_ holds the timers still pending by
 * id; an entry leaves it on firing or cancelling, so a cancelled id finds nothing to run.
 */
#include "twsupport/qt/qt_event_loop.h"

#include <QTimer>

namespace twsupport::qt {

QtEventLoop::QtEventLoop() = default;

QtEventLoop::~QtEventLoop() {
    for (auto& [id, timer] : timers_) delete timer;
    timers_.clear();
}

EventLoop::TimerId QtEventLoop::StartTimer(std::chrono::milliseconds delay,
                                           std::function<void()> callback) {
    const TimerId id = next_id_++;
    auto* timer = new QTimer(&context_);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer, &QTimer::timeout, &context_,
                     [this, id, callback = std::move(callback)]() mutable {
                         const auto it = timers_.find(id);
                         if (it == timers_.end()) return;
                         // The callback may start or cancel timers, this one included.
                         QTimer* fired = it->second;
                         timers_.erase(it);
                         fired->deleteLater();
                         // Moved to a local, so the function no longer depends on the connection
                         // while it runs.
                         std::function<void()> work = std::move(callback);
                         work();
                     });
    timers_.emplace(id, timer);
    // The delay is clamped to what QTimer takes as an int: -5 ms becomes 0, and anything above the
    // largest int becomes that value.
    const auto ms = delay.count() < 0 ? 0 : delay.count();
    timer->start(static_cast<int>(std::min<decltype(ms)>(ms, std::numeric_limits<int>::max())));
    return id;
}

void QtEventLoop::CancelTimer(TimerId id) {
    const auto it = timers_.find(id);
    if (it == timers_.end()) return;
    QTimer* timer = it->second;
    timers_.erase(it);
    timer->stop();
    timer->deleteLater();
}

}  // namespace twsupport::qt
