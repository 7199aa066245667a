// One operation of the component from its start to its end: a burn, an image file, a verify,
// an erase or the search for identical files. The run owns the abort flag, the packet ring (for
// the operations that stream an image) and its worker threads, which it starts and joins; the
// component holds the current run and replaces it when the next operation starts.
//
// Threads: the owner thread creates the run, starts its workers, joins them and destroys it.
// Stop, Aborted and Running may be called on any thread, the workers included.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/image/ImageModel.h"
#include "engine/stream/PacketRing.h"
#include "platform/Thread.h"

namespace kav {

class TOperationRun {
public:
    explicit TOperationRun(TCDFiles& cd) : Files(cd), Ring(aborted_) {}
    TOperationRun(const TOperationRun&) = delete;
    TOperationRun& operator=(const TOperationRun&) = delete;
    // Waits for every worker (see Join).
    ~TOperationRun();

    // Stops the run: sets the abort flag and wakes every side waiting on the ring. The workers
    // notice it at their next check and end; the run stays stopped.
    void Stop();
    // The abort flag (set by Stop, or by a worker that failed).
    bool Aborted() const { return aborted_.load(); }

    // Starts a suspended worker; the run keeps it until it is joined.
    void Start(std::unique_ptr<TThread> worker);
    // True while a worker has not ended (its end handler has not run yet).
    bool Running() const;
    // Waits until every worker has ended and its end handler has run (on the owner thread of
    // their queue it keeps dispatching that queue meanwhile), then frees them.
    void Join();

    TCDFiles& Files;
    // The run has reported its end (its done event is posted or called); its workers are only
    // unwinding.
    std::atomic<bool> DoneReported{false};

private:
    std::atomic<bool> aborted_{false};  // before Ring, which watches it

public:
    TPacketRing Ring;

private:
    mutable std::mutex workersLock_;  // guards workers_ for Running on other threads
    std::vector<std::unique_ptr<TThread>> workers_;
};

}  // namespace kav
