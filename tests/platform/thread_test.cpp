/*
 * Tests TThread: it is created suspended, runs Execute on its own thread after Resume, and WaitFor
 * both waits for it and dispatches its owner queue. OnTerminate runs through that queue when one
 * is set and on the worker otherwise. A free-on-terminate thread deletes itself, and priority can
 * be set before and during the run. It also tests TEvent in manual and automatic reset modes, and
 * the performance counter.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/NotifyQueue.h"
#include "platform/Sync.h"
#include "platform/Thread.h"

namespace kav {
namespace {

class TCountingThread : public TThread {
public:
    explicit TCountingThread(std::atomic<int>& counter) : counter_(counter) {}
    // Written by the worker; read only after WaitFor has returned.
    std::thread::id ranOn;

protected:
    void Execute() override
    {
        ranOn = std::this_thread::get_id();
        // Terminated is checked on every step, so a stop request ends the count early.
        while (!Terminated() && counter_.load() < 1000)
            counter_.fetch_add(1);
    }

private:
    std::atomic<int>& counter_;
};

TEST(Thread, CreatedSuspendedRunsOnlyAfterResume)
{
    std::atomic<int> counter{0};
    TCountingThread t(counter);
    Sleep(20);
    // After 20 ms a thread still suspended has counted nothing.
    EXPECT_EQ(counter.load(), 0);
    EXPECT_FALSE(t.Finished());
    t.Resume();
    t.Resume();  // a second resume does nothing
    t.WaitFor();
    EXPECT_TRUE(t.Finished());
    EXPECT_EQ(counter.load(), 1000);
    EXPECT_NE(t.ranOn, std::this_thread::get_id());
}

TEST(Thread, OnTerminateRunsOnTheOwnerThreadThroughTheQueue)
{
    TNotifyQueue queue;
    std::atomic<int> counter{0};
    TCountingThread t(counter);
    t.SetOwnerQueue(&queue);
    std::thread::id handlerThread;
    TObject* sender = nullptr;
    t.SetOnTerminate([&](TObject* s) {
        handlerThread = std::this_thread::get_id();
        sender = s;
    });
    t.Resume();
    // The handler waits in the queue until the owner dispatches it.
    while (!t.Finished())
        Sleep(1);
    // The extra pause gives a handler that was not held in the queue time to run, so a sender that
    // is still null shows it is waiting.
    Sleep(5);
    EXPECT_EQ(sender, nullptr);
    t.WaitFor();  // dispatches while it waits
    EXPECT_EQ(handlerThread, std::this_thread::get_id());
    EXPECT_EQ(sender, &t);
}

TEST(Thread, OnTerminateWithoutQueueRunsOnTheWorker)
{
    std::atomic<int> counter{0};
    TCountingThread t(counter);
    std::atomic<bool> onWorker{false};
    const auto owner = std::this_thread::get_id();
    // With no owner queue, the handler runs on the worker, so the thread ids differ.
    t.SetOnTerminate([&](TObject*) { onWorker.store(std::this_thread::get_id() != owner); });
    t.Resume();
    t.WaitFor();
    EXPECT_TRUE(onWorker.load());
}

class TSelfFreeingThread : public TThread {
public:
    // alive goes up in the constructor and down in the destructor, so 0 means the object has been
    // deleted.
    TSelfFreeingThread(std::atomic<int>& alive, std::atomic<bool>& go) : alive_(alive), go_(go) { alive_.fetch_add(1); }
    ~TSelfFreeingThread() override { alive_.fetch_sub(1); }

protected:
    void Execute() override
    {
        while (!go_.load())
            Sleep(1);
    }

private:
    std::atomic<int>& alive_;
    std::atomic<bool>& go_;
};

TEST(Thread, FreeOnTerminateFreesItselfWithAndWithoutQueue)
{
    for (bool withQueue : {false, true}) {
        TNotifyQueue queue;
        std::atomic<int> alive{0};
        std::atomic<bool> go{false};
        std::atomic<bool> terminated{false};
        // The thread takes ownership and hands back a plain pointer. t is used only before go is
        // set, since the object may be gone after that.
        auto* t = TThread::FreeOnTerminate(std::make_unique<TSelfFreeingThread>(alive, go));
        if (withQueue)
            t->SetOwnerQueue(&queue);
        t->SetOnTerminate([&](TObject*) { terminated.store(true); });
        EXPECT_TRUE(t->IsFreeOnTerminate());
        t->Resume();
        EXPECT_EQ(alive.load(), 1);
        go.store(true);
        // WaitUntil pumps the queue while polling, so in the queued run the posted OnTerminate
        // handler can run.
        ASSERT_TRUE(queue.WaitUntil([&] { return alive.load() == 0; }, std::chrono::seconds(10)))
            << "withQueue=" << withQueue;
        EXPECT_TRUE(terminated.load());
    }
}

class TPriorityThread : public TThread {
public:
    std::atomic<bool> stop{false};

protected:
    void Execute() override
    {
        while (!stop.load())
            Sleep(1);
    }
};

TEST(Thread, PriorityIsRecordedAndCanBeChangedBackWhileRunning)
{
    TPriorityThread t;
    EXPECT_EQ(t.Priority(), TThreadPriority::tpNormal);
    // Priority can be set before Resume and changed again while the thread is running.
    t.SetPriority(TThreadPriority::tpLower);
    t.Resume();
    for (auto p : {TThreadPriority::tpIdle, TThreadPriority::tpHighest, TThreadPriority::tpLowest,
                   TThreadPriority::tpNormal}) {
        t.SetPriority(p);
        EXPECT_EQ(t.Priority(), p);
    }
    // ThreadID stays 0 until the worker has started, so this loop waits for it.
    while (t.ThreadID() == 0)
        Sleep(1);
    EXPECT_NE(t.ThreadID(), 0u);
    t.stop.store(true);
    t.WaitFor();
}

TEST(Sync, EventsAndCounter)
{
    // Manual reset, initially clear: once set, the event stays set through every wait until
    // ResetEvent is called.
    TEvent manual(true, false);
    EXPECT_EQ(manual.WaitFor(5), TWaitResult::wrTimeout);
    std::thread setter([&] {
        Sleep(10);
        manual.SetEvent();
    });
    EXPECT_EQ(manual.WaitFor(5000), TWaitResult::wrSignaled);
    EXPECT_EQ(manual.WaitFor(0), TWaitResult::wrSignaled);  // stays set
    setter.join();
    manual.ResetEvent();
    EXPECT_FALSE(manual.IsSet());

    // Automatic reset, initially set: the first wait takes the signal and clears it.
    TEvent automatic(false, true);
    EXPECT_EQ(automatic.WaitFor(0), TWaitResult::wrSignaled);
    EXPECT_EQ(automatic.WaitFor(0), TWaitResult::wrTimeout);  // cleared by the first wait

    const auto a = QueryPerformanceCounter();
    Sleep(10);
    const auto b = QueryPerformanceCounter();
    // Ticks are turned into milliseconds by multiplying by 1000 and dividing by the frequency.
    // Checking 9 rather than 10 allows for the division rounding down.
    EXPECT_GE((b - a) * 1000 / QueryPerformanceFrequency(), 9);
}

}  // namespace
}  // namespace kav
