// The thread class the engine's workers derive from. A thread is created suspended so that its
// owner can configure it (priority, end handler) before it runs, then resumed; it may free itself
// when it ends; its OnTerminate handler runs on the owner thread (through the owner's
// notification queue) after Execute returns; priorities tpIdle .. tpHighest.
//
// Priorities map to per-thread nice values relative to the thread's starting nice value. A
// thread may only be given a priority it can later be taken back from: where the process may
// not raise priorities again (no CAP_SYS_NICE, RLIMIT_NICE too small), changing the priority
// only records the value.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/Types.h"

namespace kav {

enum class TThreadPriority : std::uint8_t { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest };

class TNotifyQueue;

class TThread : public TObject {
public:
    using TNotifyEvent = std::function<void(TObject* Sender)>;

    // Created suspended: nothing runs until Resume.
    TThread();
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;
    // Waits for a running thread to end (never call it on a running free-on-terminate thread).
    ~TThread() override;

    // Hands ownership of a heap thread to itself: it frees itself once it has ended and its
    // OnTerminate has run. Returns the (non-owning) pointer; do not touch it after the end.
    template <class T>
    static T* FreeOnTerminate(std::unique_ptr<T> thread)
    {
        T* raw = thread.get();
        raw->self_ = std::move(thread);
        return raw;
    }
    bool IsFreeOnTerminate() const { return self_ != nullptr; }

    // Where OnTerminate runs: the owner's queue, or (nullptr) the worker thread itself.
    void SetOwnerQueue(TNotifyQueue* queue) { queue_ = queue; }
    void SetOnTerminate(TNotifyEvent handler) { onTerminate_ = std::move(handler); }

    // Starts a suspended thread; later calls do nothing.
    void Resume();

    void Terminate() { terminated_.store(true); }
    bool Terminated() const { return terminated_.load(); }
    // True once Execute has returned.
    bool Finished() const { return finished_.load(); }
    // True once Execute has returned and OnTerminate has run.
    bool Ended() const { return done_.load(); }

    // Waits until Execute has returned and OnTerminate has run. On the owner thread of the
    // queue it keeps dispatching that queue meanwhile. Not for free-on-terminate threads.
    void WaitFor();

    void SetPriority(TThreadPriority priority);
    TThreadPriority Priority() const { return priority_.load(); }
    // The kernel thread id once running, else 0.
    std::uint32_t ThreadID() const { return tid_.load(); }

protected:
    virtual void Execute() = 0;
    // Called on the worker when Execute ends by an exception (a callback that threw, a failed
    // allocation): the worker ends its operation as failed and reports it. The exception never
    // leaves the thread, so the process lives.
    virtual void ExecuteFailed() noexcept {}

private:
    void Run();
    void Finish();  // OnTerminate, then the end of the object's life when it frees itself
    void ApplyPriority();

    std::thread thread_;
    std::mutex startMutex_;  // held while thread_ is assigned; the worker passes it first
    std::unique_ptr<TThread> self_;
    TNotifyQueue* queue_ = nullptr;
    TNotifyEvent onTerminate_;
    std::atomic<bool> started_{false};
    std::atomic<bool> terminated_{false};
    std::atomic<bool> finished_{false};
    std::atomic<bool> done_{false};
    std::atomic<TThreadPriority> priority_{TThreadPriority::tpNormal};
    std::atomic<std::uint32_t> tid_{0};
    std::atomic<int> baseNice_{0};
};

}  // namespace kav
