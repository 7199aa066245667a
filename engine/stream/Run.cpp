#include "engine/stream/Run.h"

#include <algorithm>
#include <utility>

namespace kav {

TOperationRun::~TOperationRun() { Join(); }

void TOperationRun::Stop()
{
    aborted_.store(true);
    // Under the ring's lock, so that a side that has just checked the flag is already waiting
    // and cannot miss the signal.
    { std::lock_guard lock(Ring.CriticalSection); }
    Ring.Wake();
}

void TOperationRun::Start(std::unique_ptr<TThread> worker)
{
    TThread& started = *worker;
    {
        std::lock_guard lock(workersLock_);
        workers_.push_back(std::move(worker));
    }
    try {
        started.Resume();
    } catch (...) {
        // No thread could be created: nothing runs, so nothing waits for it either.
        std::lock_guard lock(workersLock_);
        workers_.pop_back();
        throw;
    }
}

bool TOperationRun::Running() const
{
    std::lock_guard lock(workersLock_);
    return std::any_of(workers_.begin(), workers_.end(), [](const auto& w) { return !w->Ended(); });
}

void TOperationRun::Join()
{
    std::vector<TThread*> workers;
    {
        std::lock_guard lock(workersLock_);
        for (const auto& w : workers_)
            workers.push_back(w.get());
    }
    for (TThread* w : workers)
        w->WaitFor();
    std::vector<std::unique_ptr<TThread>> ended;
    {
        std::lock_guard lock(workersLock_);
        ended = std::move(workers_);
        workers_.clear();
    }
}

}  // namespace kav
