// The component's notification queue: the stand-in for a hidden window that worker threads post
// their completion messages to. Any thread may post; only the owner thread dispatches, so every
// message handler and every queued task runs on the owner thread, in posting order.
//
// The owner's loop (the Qt event loop in the application, a plain loop in the CLI and the tests)
// calls Dispatch or DispatchFor. An owner that waits for a worker must keep dispatching while it
// waits (WaitUntil), because the workers' end-of-thread handlers run through this queue.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace kav {

inline constexpr std::uint32_t WM_USER = 0x0400;

class TNotifyQueue {
public:
    // The window procedure: receives every posted message on the owner thread.
    using TMessageProc = std::function<void(std::uint32_t Msg, std::uintptr_t wParam, std::intptr_t lParam)>;

    // The calling thread becomes the owner.
    explicit TNotifyQueue(TMessageProc proc = {});
    TNotifyQueue(const TNotifyQueue&) = delete;
    TNotifyQueue& operator=(const TNotifyQueue&) = delete;
    // Pending messages and tasks are dropped.
    ~TNotifyQueue();

    void SetMessageProc(TMessageProc proc);
    // Called (on the posting thread) after every post, so that an event loop can schedule a
    // Dispatch on the owner thread. Set it before workers start.
    void SetWakeup(std::function<void()> wakeup);

    // Thread-safe; never blocks on the owner.
    void PostMessage(std::uint32_t Msg, std::uintptr_t wParam, std::intptr_t lParam);
    void Post(std::function<void()> task);

    // Owner thread: runs everything pending (and what handlers post meanwhile); returns how many ran.
    std::size_t Dispatch();
    // Owner thread: waits up to timeout for something to arrive, then dispatches it.
    std::size_t DispatchFor(std::chrono::milliseconds timeout);
    // Owner thread: dispatches until done() holds; checks done() at least every poll interval.
    // Returns false on timeout (a negative timeout waits without limit).
    bool WaitUntil(const std::function<bool()>& done,
                   std::chrono::milliseconds timeout = std::chrono::milliseconds(-1),
                   std::chrono::milliseconds poll = std::chrono::milliseconds(10));

    bool IsOwnerThread() const { return std::this_thread::get_id() == owner_; }
    std::size_t Pending();

private:
    struct Item {
        std::function<void()> task;  // empty for a message
        std::uint32_t Msg = 0;
        std::uintptr_t wParam = 0;
        std::intptr_t lParam = 0;
    };
    void Push(Item item);

    std::thread::id owner_;
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<Item> items_;
    TMessageProc proc_;
    std::function<void()> wakeup_;
};

}  // namespace kav
