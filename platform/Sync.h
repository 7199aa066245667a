// Synchronisation services the engine's threads use: a critical section, events, sleeps, a
// high-resolution counter and the default beep, built on the standard library. The engine polls
// with short sleeps between its threads, so these stay small and predictable.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace kav {

// A non-recursive lock; usable with std::lock_guard / std::unique_lock as well.
class TCriticalSection {
public:
    void Enter() { m_.lock(); }
    void Leave() { m_.unlock(); }
    void lock() { m_.lock(); }
    void unlock() { m_.unlock(); }
    bool try_lock() { return m_.try_lock(); }
    std::mutex& Native() { return m_; }

private:
    std::mutex m_;
};

enum class TWaitResult : std::uint8_t { wrSignaled, wrTimeout };

// An event object. A manual-reset event stays signalled until ResetEvent; an auto-reset event
// releases one waiter and clears itself.
class TEvent {
public:
    explicit TEvent(bool ManualReset = true, bool InitialState = false)
        : manual_(ManualReset), signaled_(InitialState) {}

    void SetEvent();
    void ResetEvent();
    // Waits at most Timeout milliseconds (a negative value waits without limit).
    TWaitResult WaitFor(std::int64_t TimeoutMs);
    bool IsSet();

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool manual_;
    bool signaled_;
};

// A plain value that one thread updates and another reads for display (a progress figure, a
// buffer fill): each read and write is whole, without a lock. It copies like the value, so a
// record holding it can still be reset by assignment.
template <typename T>
class TSharedValue {
public:
    TSharedValue(T value = T{}) noexcept : value_(value) {}
    TSharedValue(const TSharedValue& other) noexcept : value_(other.Load()) {}
    TSharedValue& operator=(const TSharedValue& other) noexcept
    {
        Store(other.Load());
        return *this;
    }
    TSharedValue& operator=(T value) noexcept
    {
        Store(value);
        return *this;
    }
    TSharedValue& operator+=(T delta) noexcept
    {
        value_.fetch_add(delta, std::memory_order_relaxed);
        return *this;
    }
    operator T() const noexcept { return Load(); }
    T Load() const noexcept { return value_.load(std::memory_order_relaxed); }
    void Store(T value) noexcept { value_.store(value, std::memory_order_relaxed); }

private:
    std::atomic<T> value_;
};

// Suspends the calling thread for Ms milliseconds (0 yields).
void Sleep(std::uint32_t Ms);

// A monotonic counter with its frequency in counts per second.
std::int64_t QueryPerformanceCounter();
std::int64_t QueryPerformanceFrequency();

// The default system beep: the terminal bell when standard error is a terminal, else nothing.
void Beep();

}  // namespace kav
