#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>

#include "engine/stream/PacketRing.h"
#include "engine/stream/Run.h"
#include "platform/Thread.h"

namespace kav {
namespace {

// A worker that waits for room in the ring as the producer does, for far longer than any test
// runs: only the run's stop can end the wait.
class TRingWaiter final : public TThread {
public:
    explicit TRingWaiter(TOperationRun& run) : run_(run) {}

protected:
    void Execute() override
    {
        {
            std::lock_guard lock(run_.Ring.CriticalSection);
            run_.Ring.PacketCount = 1;  // a full ring: room comes at 0 packets
        }
        while (!run_.Aborted())
            WaitForRoom(run_.Ring, 0, std::chrono::hours(1));
    }

private:
    TOperationRun& run_;
};

// Stopping a run wakes every worker waiting on its ring; the run counts as running until each
// worker's end handler has run, and Join returns only then. A new run starts unstopped.
TEST(OperationRun, StopWakesTheWorkersAndJoinWaitsForTheirEnd)
{
    TCDFiles cd;
    std::atomic<int> ended{0};
    {
        TOperationRun run(cd);
        for (int i = 0; i < 2; ++i) {
            auto worker = std::make_unique<TRingWaiter>(run);
            worker->SetOnTerminate([&ended](TObject*) { ended.fetch_add(1); });
            run.Start(std::move(worker));
        }
        EXPECT_TRUE(run.Running());
        EXPECT_FALSE(run.Aborted());
        run.Stop();
        run.Join();
        EXPECT_EQ(ended.load(), 2);
        EXPECT_FALSE(run.Running());
        EXPECT_TRUE(run.Aborted());
    }
    TOperationRun next(cd);
    EXPECT_FALSE(next.Aborted());
    EXPECT_FALSE(next.Running());
}

}  // namespace
}  // namespace kav
