/*
 * Tests TNotifyQueue, which holds messages and tasks posted from any thread and runs them only
 * when its owner thread calls Dispatch or WaitUntil; the thread that built the queue is the owner.
 * The tests check that order is kept per posting thread, that a task can post again during a
 * dispatch, that waiting dispatches, and that the wakeup hook fires on each post.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/NotifyQueue.h"
#include "platform/Sync.h"

namespace kav {
namespace {

TEST(NotifyQueue, MessagesFromManyThreadsRunOnTheOwnerInPostingOrderPerThread)
{
    struct Seen {
        std::uint32_t msg;
        std::uintptr_t w;
        std::intptr_t l;
        std::thread::id on;
    };
    std::vector<Seen> seen;
    // Only this handler touches seen, and it runs on the test thread during Dispatch, so the
    // posters never write to the vector.
    TNotifyQueue queue([&](std::uint32_t m, std::uintptr_t w, std::intptr_t l) {
        seen.push_back({m, w, l, std::this_thread::get_id()});
    });
    EXPECT_TRUE(queue.IsOwnerThread());

    constexpr int kThreads = 4, kEach = 200;
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t)
        posters.emplace_back([&, t] {
            EXPECT_FALSE(queue.IsOwnerThread());
            for (int i = 0; i < kEach; ++i)
                queue.PostMessage(WM_USER + std::uint32_t(t), std::uintptr_t(i), -i);
        });
    for (auto& p : posters)
        p.join();
    EXPECT_TRUE(seen.empty());  // nothing runs before the owner dispatches
    // All 4 × 200 = 800 messages run in this one call.
    EXPECT_EQ(queue.Dispatch(), std::size_t(kThreads * kEach));

    // Messages from different threads may interleave in any order. next[t] only checks that each
    // thread's own messages arrive as 0, 1, 2 and so on.
    std::vector<int> next(kThreads, 0);
    for (const auto& s : seen) {
        EXPECT_EQ(s.on, std::this_thread::get_id());
        const int t = int(s.msg - WM_USER);
        ASSERT_GE(t, 0);
        ASSERT_LT(t, kThreads);
        EXPECT_EQ(s.w, std::uintptr_t(next[std::size_t(t)]));
        EXPECT_EQ(s.l, -std::intptr_t(next[std::size_t(t)]));
        ++next[std::size_t(t)];
    }
}

TEST(NotifyQueue, TasksMayPostAgainAndWaitUntilDispatchesWhileWaiting)
{
    TNotifyQueue queue;
    int order = 0, first = -1, second = -1;
    queue.Post([&] {
        first = order++;
        queue.Post([&] { second = order++; });
    });
    // The task posted from inside the first one runs in the same Dispatch call, so the count is 2.
    EXPECT_EQ(queue.Dispatch(), 2u);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);

    std::atomic<bool> done{false};
    std::thread worker([&] {
        Sleep(20);
        queue.Post([&] { done.store(true); });
    });
    // WaitUntil dispatches while it waits, so the worker's task can set done and end the wait
    // early.
    EXPECT_TRUE(queue.WaitUntil([&] { return done.load(); }, std::chrono::seconds(10)));
    worker.join();
    EXPECT_FALSE(queue.WaitUntil([] { return false; }, std::chrono::milliseconds(30)));
}

TEST(NotifyQueue, WakeupIsCalledOnEveryPost)
{
    TNotifyQueue queue;
    std::atomic<int> wakes{0};
    // The hook is called on the posting thread. Pending being 2 afterwards shows that a wakeup
    // does not dispatch anything.
    queue.SetWakeup([&] { wakes.fetch_add(1); });
    std::thread t([&] {
        queue.PostMessage(WM_USER, 0, 0);
        queue.Post([] {});
    });
    t.join();
    EXPECT_EQ(wakes.load(), 2);
    EXPECT_EQ(queue.Pending(), 2u);
}

}  // namespace
}  // namespace kav
