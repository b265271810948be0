#pragma once

#include <QObject>
#include <map>

#include "twsupport/event_loop.h"
#include "twsupport/qt/export.h"

class QTimer;

namespace twsupport::qt {

// One-shot timers on Qt's event loop (single-shot QTimers on the thread that made this
// object). Timers still pending when it is destroyed never fire.
class TWSUPPORT_QT_API QtEventLoop : public EventLoop {
public:
    QtEventLoop();
    ~QtEventLoop() override;
    QtEventLoop(const QtEventLoop&) = delete;
    QtEventLoop& operator=(const QtEventLoop&) = delete;

    TimerId StartTimer(std::chrono::milliseconds delay, std::function<void()> callback) override;
    void CancelTimer(TimerId id) override;
    std::size_t PendingTimers() const { return timers_.size(); }

private:
    QObject context_;
    std::map<TimerId, QTimer*> timers_;
    TimerId next_id_ = 1;
};

}  // namespace twsupport::qt
