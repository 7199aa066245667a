/*
 * Push appends under the mutex, then wakes waiters and calls the wakeup hook outside it. Dispatch
 * pops one item at a time under the lock and runs it unlocked, so a handler's own posts are run in
 * the same call. DispatchFor and WaitUntil wait on the condition variable between dispatches.
 */
#include "platform/NotifyQueue.h"

namespace kav {

TNotifyQueue::TNotifyQueue(TMessageProc proc) : owner_(std::this_thread::get_id()), proc_(std::move(proc)) {}

TNotifyQueue::~TNotifyQueue() = default;

void TNotifyQueue::SetMessageProc(TMessageProc proc)
{
    std::lock_guard lock(m_);
    proc_ = std::move(proc);
}

void TNotifyQueue::SetWakeup(std::function<void()> wakeup)
{
    std::lock_guard lock(m_);
    wakeup_ = std::move(wakeup);
}

void TNotifyQueue::Push(Item item)
{
    std::function<void()> wakeup;
    {
        std::lock_guard lock(m_);
        items_.push_back(std::move(item));
        // The hook is copied under the lock and called after unlocking, so a hook that posts does
        // not deadlock on the non-recursive mutex.
        wakeup = wakeup_;
    }
    cv_.notify_all();
    if (wakeup)
        wakeup();
}

void TNotifyQueue::PostMessage(std::uint32_t Msg, std::uintptr_t wParam, std::intptr_t lParam)
{
    Push(Item{{}, Msg, wParam, lParam});
}

void TNotifyQueue::Post(std::function<void()> task)
{
    Push(Item{std::move(task), 0, 0, 0});
}

std::size_t TNotifyQueue::Pending()
{
    std::lock_guard lock(m_);
    return items_.size();
}

std::size_t TNotifyQueue::Dispatch()
{
    std::size_t count = 0;
    for (;;) {
        Item item;
        TMessageProc proc;
        {
            std::lock_guard lock(m_);
            if (items_.empty())
                return count;
            item = std::move(items_.front());
            items_.pop_front();
            // proc_ is copied for each item, so a SetMessageProc made by a handler applies from
            // the next item on.
            proc = proc_;
        }
        // Handlers run without the lock so that they may post again.
        if (item.task)
            item.task();
        else if (proc)
            proc(item.Msg, item.wParam, item.lParam);
        ++count;
    }
}

std::size_t TNotifyQueue::DispatchFor(std::chrono::milliseconds timeout)
{
    {
        std::unique_lock lock(m_);
        // Returns at once when items are already pending; on timeout the Dispatch that follows
        // runs nothing and returns 0.
        cv_.wait_for(lock, timeout, [this] { return !items_.empty(); });
    }
    return Dispatch();
}

bool TNotifyQueue::WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout,
                             std::chrono::milliseconds poll)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        Dispatch();
        if (done())
            return true;
        auto wait = poll;
        // With timeout 25 and poll 10, the waits are 10, 10, then about 5, since the time handlers
        // take counts against the deadline.
        if (timeout.count() >= 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            wait = std::min(wait, left);
        }
        DispatchFor(wait);
    }
}

}  // namespace kav
