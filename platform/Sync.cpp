/*
 * Implements the event, sleep, counter and beep services on the standard library. TEvent keeps its
 * flag under m_ and wakes waiters through cv_. SetEvent and WaitFor cooperate so that an
 * auto-reset event is cleared by the waiter that consumes it.
 */
#include "platform/Sync.h"

#include <thread>
#include <unistd.h>

namespace kav {

void TEvent::SetEvent()
{
    {
        std::lock_guard lock(m_);
        signaled_ = true;
    }
    // A manual-reset flag stays set, so every waiter may go; an auto-reset one releases only one
    // waiter, which clears it.
    if (manual_)
        cv_.notify_all();
    else
        cv_.notify_one();
}

void TEvent::ResetEvent()
{
    std::lock_guard lock(m_);
    signaled_ = false;
}

bool TEvent::IsSet()
{
    std::lock_guard lock(m_);
    return signaled_;
}

TWaitResult TEvent::WaitFor(std::int64_t TimeoutMs)
{
    std::unique_lock lock(m_);
    auto ready = [this] { return signaled_; };
    // The predicate forms recheck signaled_, so spurious wake-ups do not end the wait early.
    if (TimeoutMs < 0)
        cv_.wait(lock, ready);
    else if (!cv_.wait_for(lock, std::chrono::milliseconds(TimeoutMs), ready))
        return TWaitResult::wrTimeout;
    // Clearing under the same lock means a second waiter of an auto-reset event keeps waiting.
    if (!manual_)
        signaled_ = false;
    return TWaitResult::wrSignaled;
}

void Sleep(std::uint32_t Ms)
{
    if (Ms == 0)
        std::this_thread::yield();
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(Ms));
}

std::int64_t QueryPerformanceCounter()
{
    // Nanoseconds of the monotonic clock, matching the 1,000,000,000 counts per second given
    // below.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::int64_t QueryPerformanceFrequency() { return 1'000'000'000; }

void Beep()
{
    if (isatty(STDERR_FILENO)) {
        const char bell = '\a';
        [[maybe_unused]] auto n = write(STDERR_FILENO, &bell, 1);
    }
}

}  // namespace kav
