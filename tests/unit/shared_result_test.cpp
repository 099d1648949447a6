#include "runtime/shared_result.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "runtime/block_on.hpp"
#include "runtime/job.hpp"
#include "runtime/pool.hpp"
#include "support/thread_waits.hpp"

namespace qm {
namespace {

using Text = std::shared_ptr<const std::string>;

// What a waiting task saw once it resumed.
struct Seen {
    Text value;
    bool on_its_pool = false;
};

// Tasks of two pools of one thread each wait for the result at once: none holds its pool's
// thread. Set from a thread of neither, the result reaches each on its own pool, the very same
// text for all.
TEST(SharedResultTest, WaitingTasksHoldNoThreadAndEachResumesOnItsOwnExecutor) {
    rt::Pool first(1, "first");
    rt::Pool second(1, "second");
    rt::SharedResult<Text> result;
    std::vector<rt::Job<Seen>> jobs;
    for (int i = 0; i < 6; ++i) {
        rt::Pool* pool = i % 2 == 0 ? &first : &second;
        jobs.push_back(rt::submit(*pool, "waiter", [&result, pool]() -> rt::Task<Seen> {
            Text value = co_await result.async_wait();
            co_return Seen{std::move(value), pool->runs_on_this_thread()};
        }));
    }
    ASSERT_TRUE(test::poll_until([&] { return result.waiting() == 6; }));

    const auto text = std::make_shared<const std::string>("the listing");
    std::thread([&] { EXPECT_TRUE(result.set(text)); }).join();
    for (auto& job : jobs) {
        const auto seen = job.wait();
        ASSERT_TRUE(seen);
        EXPECT_EQ(seen->value, text);
        EXPECT_TRUE(seen->on_its_pool);
    }
    EXPECT_EQ(result.waiting(), 0u);
}

// The first value set counts; a task that comes afterwards gets it at once.
TEST(SharedResultTest, OnlyTheFirstSetCountsAndLaterTasksGetItAtOnce) {
    rt::SharedResult<int> result;
    EXPECT_TRUE(result.set(1));
    EXPECT_FALSE(result.set(2));
    EXPECT_EQ(rt::block_on(result.async_wait()), 1);
    EXPECT_EQ(result.waiting(), 0u);
}

// Destroyed unset, it leaves its waiting tasks unresumed: each is destroyed where it stands, what
// its frame holds with it.
TEST(SharedResultTest, TasksWaitingWhenItIsDestroyedUnsetAreDestroyed) {
    rt::Pool pool(1, "waiters");
    auto result = std::make_unique<rt::SharedResult<int>>();
    auto token = std::make_shared<int>();
    const std::weak_ptr<int> held = token;
    std::atomic<bool> resumed = false;
    pool.spawn("waiter", [&, token = std::move(token)]() -> rt::Task<void> {
        const auto keep = token;
        co_await result->async_wait();
        resumed = true;
    });
    ASSERT_TRUE(test::poll_until([&] { return result->waiting() == 1; }));
    result.reset();
    EXPECT_TRUE(test::poll_until([&] { return held.expired(); }));
    pool.shutdown();
    EXPECT_FALSE(resumed);
}

}  // namespace
}  // namespace qm
