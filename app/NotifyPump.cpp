/*
 * Connects the queue to the Qt loop. A worker's wake-up writes to an eventfd, a socket notifier on
 * it calls Drain on the loop's thread, and Drain dispatches the queue; without an eventfd, a 50 ms
 * timer dispatches instead.
 */
#include "app/NotifyPump.h"

#include <QTimer>

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

#include "platform/NotifyQueue.h"

namespace kav::app {

TNotifyPump::TNotifyPump(TNotifyQueue* queue, QObject* parent) : QObject(parent), Queue(queue)
{
    if (!Queue) return;
    Event = std::make_shared<TEventFd>();
    Event->Fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (Event->Fd < 0) {
        // No eventfd: look at the queue a few times a second instead.
        auto* poll = new QTimer(this);
        connect(poll, &QTimer::timeout, this, [this] { Queue->Dispatch(); });
        poll->start(50);
        return;
    }
    Notifier = std::make_unique<QSocketNotifier>(Event->Fd, QSocketNotifier::Read);
    connect(Notifier.get(), &QSocketNotifier::activated, this, &TNotifyPump::Drain);
    Queue->SetWakeup([event = Event] {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto n = ::write(event->Fd, &one, sizeof one);
    });
    // Anything posted before the pump existed.
    if (Queue->Pending()) Queue->Dispatch();
}

TNotifyPump::TEventFd::~TEventFd()
{
    if (Fd >= 0) ::close(Fd);
}

TNotifyPump::~TNotifyPump()
{
    // The wake-up is cleared first, so the queue stops writing to the descriptor before its
    // notifier goes.
    if (Queue) Queue->SetWakeup({});
    Notifier.reset();
}

void TNotifyPump::Drain()
{
    std::uint64_t count = 0;
    // One read resets the eventfd's counter, so several posts since the last drain cost a single
    // dispatch.
    [[maybe_unused]] const auto n = ::read(Event->Fd, &count, sizeof count);
    Queue->Dispatch();
}

}  // namespace kav::app
