#include "platform/Thread.h"

#include <algorithm>
#include <cerrno>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/NotifyQueue.h"
#include "platform/Sync.h"

namespace kav {

namespace {

// Nice offsets from the thread's starting value. The steps stay small: a waiting thread uses no
// processor anyway, and a large step (nice 19 for idle) starves a thread that wakes up on a
// busy machine, which is the opposite of what a producer that must keep a drive fed needs.
constexpr int NiceOffset(TThreadPriority p)
{
    switch (p) {
    case TThreadPriority::tpIdle: return 3;
    case TThreadPriority::tpLowest: return 2;
    case TThreadPriority::tpLower: return 1;
    case TThreadPriority::tpNormal: return 0;
    case TThreadPriority::tpHigher: return -1;
    case TThreadPriority::tpHighest: return -2;
    }
    return 0;
}

// Lowest nice value this process may set (a higher priority needs CAP_SYS_NICE or RLIMIT_NICE).
int NiceFloor()
{
    if (geteuid() == 0)
        return -20;
    rlimit rl{};
    if (getrlimit(RLIMIT_NICE, &rl) != 0)
        return 20;
    const auto cur = rl.rlim_cur == RLIM_INFINITY ? 40 : std::min<rlim_t>(rl.rlim_cur, 40);
    return 20 - int(cur);
}

}  // namespace

TThread::TThread() = default;

TThread::~TThread()
{
    if (thread_.joinable()) {
        if (thread_.get_id() == std::this_thread::get_id())
            thread_.detach();  // a free-on-terminate thread ending itself
        else {
            if (!done_.load())
                WaitFor();
            if (thread_.joinable())
                thread_.join();
        }
    }
}

void TThread::Resume()
{
    bool expected = false;
    if (!started_.compare_exchange_strong(expected, true))
        return;
    // The worker may end (and free itself) at once: it waits until thread_ holds its handle.
    std::lock_guard gate(startMutex_);
    thread_ = std::thread([this] { Run(); });
}

void TThread::Run()
{
    { std::lock_guard gate(startMutex_); }
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, 0);
    baseNice_.store(errno == 0 ? nice : 0);
    tid_.store(std::uint32_t(syscall(SYS_gettid)));
    ApplyPriority();

    try {
        Execute();
    } catch (...) {
        ExecuteFailed();
    }
    finished_.store(true);

    if (queue_ != nullptr)
        queue_->Post([this] { Finish(); });
    else
        Finish();
    // Nothing of this object may be touched here: Finish may have freed it.
}

void TThread::Finish()
{
    if (onTerminate_)
        onTerminate_(this);
    if (self_ != nullptr) {
        // Free-on-terminate: the std::thread is joined by the destructor when we run on the
        // owner thread, detached when the worker frees itself.
        auto keep = std::move(self_);
        done_.store(true);
        keep.reset();
        return;
    }
    done_.store(true);
}

void TThread::WaitFor()
{
    if (!started_.load())
        return;
    if (queue_ != nullptr && queue_->IsOwnerThread())
        queue_->WaitUntil([this] { return done_.load(); }, std::chrono::milliseconds(-1),
                          std::chrono::milliseconds(5));
    else
        while (!done_.load())
            Sleep(1);
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
        thread_.join();
}

void TThread::SetPriority(TThreadPriority priority)
{
    if (priority_.exchange(priority) != priority && tid_.load() != 0)
        ApplyPriority();
}

void TThread::ApplyPriority()
{
    static const int floor = NiceFloor();
    const auto tid = tid_.load();
    // A priority below the starting one could never be undone: leave the thread alone.
    const int base = baseNice_.load();
    if (tid == 0 || base < floor)
        return;
    const int target = std::clamp(base + NiceOffset(priority_.load()), std::max(floor, -20), 19);
    setpriority(PRIO_PROCESS, id_t(tid), target);
}

}  // namespace kav
