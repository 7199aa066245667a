// Runs the component's notification queue from the Qt event loop: a worker thread that posts
// a completion message wakes the loop through an eventfd, and the loop dispatches the queue on
// the window's thread, where the component raises its events.
//
// The wake-up is a bare write to the eventfd, so a worker never touches a Qt object.
// Destroy the pump before the component: the component runs its own queue while it waits for
// a worker at its end, and a worker that is still waking the pump keeps the eventfd open.
#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <memory>

namespace kav {
class TNotifyQueue;
}

namespace kav::app {

class TNotifyPump : public QObject {
    Q_OBJECT
public:
    // Owner thread of the queue; queue may be null (nothing to pump).
    explicit TNotifyPump(TNotifyQueue* queue, QObject* parent = nullptr);
    ~TNotifyPump() override;

private:
    void Drain();

    // Shared with the wake-up function: a worker that is still inside it when the pump goes
    // keeps the descriptor open until it returns.
    struct TEventFd {
        int Fd = -1;
        ~TEventFd();
    };

    TNotifyQueue* Queue;
    std::shared_ptr<TEventFd> Event;
    std::unique_ptr<QSocketNotifier> Notifier;
};

}  // namespace kav::app
