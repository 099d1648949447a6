#include "runtime/runtime.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <new>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "runtime/fifo_mutex.hpp"
#include "runtime/serial_queue.hpp"
#include "util/uuid.hpp"

namespace qm {
namespace {

using namespace std::chrono_literals;

TEST(PoolTest, RunsJobsAndReturnsTheirResults) {
    rt::Pool pool(2, "test");
    auto job = pool.submit([] { return 41 + 1; });
    auto done = pool.submit([] {});
    EXPECT_EQ(job.wait(), 42);
    EXPECT_TRUE(done.wait().has_value());
}

TEST(PoolTest, JobsDroppedByShutdownReportThatTheyDidNotComplete) {
    rt::Pool pool(1, "test");
    std::latch started(1);
    std::atomic<bool> release{false};
    auto running = pool.submit([&] {
        started.count_down();
        while (!release) {
            std::this_thread::sleep_for(1ms);
        }
        return 1;
    });
    started.wait();
    auto queued = pool.submit([] { return 2; });
    std::thread stopper([&] { pool.shutdown(); });
    std::this_thread::sleep_for(20ms);
    release = true;
    stopper.join();
    EXPECT_EQ(running.wait(), 1);                                   // a started job finishes
    EXPECT_EQ(queued.wait(), std::nullopt);                         // a queued one is dropped
    EXPECT_EQ(pool.submit([] { return 3; }).wait(), std::nullopt);  // and no new one starts
}

TEST(PoolTest, AJobThatThrowsDidNotCompleteAndThePoolGoesOn) {
    rt::Pool pool(1, "test");
    auto failed = pool.submit([]() -> int { throw std::bad_alloc(); });
    auto failed_void = pool.submit([] { throw std::runtime_error("broken"); });
    EXPECT_EQ(failed.wait(), std::nullopt);
    EXPECT_FALSE(failed_void.wait().has_value());
    EXPECT_EQ(pool.submit([] { return 7; }).wait(), 7);
}

TEST(PoolTest, ShuttingAPoolDownFromItsOwnThreadIsAProgrammingError) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            rt::Pool pool(1, "test");
            pool.submit([&] { pool.shutdown(); }).wait();
        },
        "shut down from one of its own threads");
}

TEST(PoolTest, ThreadsBearThePoolsName) {
    rt::Pool pool(2, "qm-named");
    auto name = pool.submit([] {
        char buffer[16] = {};
        pthread_getname_np(pthread_self(), buffer, sizeof buffer);
        return std::string(buffer);
    });
    EXPECT_EQ(name.wait().value_or("").rfind("qm-named-", 0), 0u);
}

// A worker that waits for the blocking pool while the runtime shuts down: the owner's shutdown
// waits for the worker, whose blocking job still runs, and nothing is touched after it is gone.
TEST(RuntimeTest, ShutdownWaitsForAWorkerThatIsWaitingOnTheBlockingPool) {
    std::optional<int> answer;
    {
        rt::Runtime runtime(1, 1);
        std::latch waiting(1);
        auto task = runtime.workers().submit([&] {
            return rt::run_blocking(runtime, [&] {
                waiting.count_down();
                std::this_thread::sleep_for(30ms);
                return 5;
            });
        });
        waiting.wait();
        runtime.shutdown();
        answer = task.wait().value_or(std::nullopt);
    }
    EXPECT_EQ(answer, 5);
}

TEST(RuntimeTest, AWorkerWaitingOnAJobTheBlockingPoolDropsLearnsItDidNotComplete) {
    rt::Runtime runtime(1, 1);
    std::latch occupied(1);
    std::atomic<bool> release{false};
    auto holder = runtime.blocking().submit([&] {
        occupied.count_down();
        while (!release) {
            std::this_thread::sleep_for(1ms);
        }
    });
    occupied.wait();
    std::latch submitted(1);
    auto task = runtime.workers().submit([&] {
        auto job = runtime.blocking().submit([] { return 1; });  // queued behind the holder
        submitted.count_down();
        return job.wait();
    });
    submitted.wait();
    std::thread stopper([&] { runtime.blocking().shutdown(); });
    std::this_thread::sleep_for(20ms);
    release = true;
    stopper.join();
    EXPECT_TRUE(holder.wait().has_value());
    EXPECT_EQ(task.wait(), std::optional<std::optional<int>>(std::optional<int>()));
    runtime.shutdown();
}

TEST(FifoMutexTest, WaitersAreServedInArrivalOrder) {
    rt::FifoMutex mutex;
    mutex.lock();
    std::vector<int> order;
    std::vector<std::thread> waiters;
    for (int i = 0; i < 5; ++i) {
        waiters.emplace_back([&, i] {
            std::unique_lock<rt::FifoMutex> guard(mutex);
            order.push_back(i);
        });
        // Waiter i takes its ticket before waiter i + 1 starts.
        while (mutex.contenders() != static_cast<std::uint64_t>(i) + 2) {
            std::this_thread::sleep_for(1ms);
        }
    }
    mutex.unlock();
    for (auto& t : waiters) {
        t.join();
    }
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_TRUE(mutex.try_lock());
    EXPECT_FALSE(mutex.try_lock());
    mutex.unlock();
}

// On a pool of several threads, the queue's jobs still run one at a time and in posting order,
// also after one of them throws.
TEST(SerialQueueTest, JobsRunOneAtATimeInPostingOrder) {
    rt::Pool pool(4, "test");
    rt::SerialQueue queue(pool);
    std::atomic<int> running = 0;
    std::atomic<bool> overlapped = false;
    std::vector<int> order;  // written by the queue's jobs only, one at a time
    std::latch finished(1);
    for (int i = 0; i < 200; ++i) {
        queue.post([&, i] {
            overlapped = overlapped || running.fetch_add(1) != 0;
            order.push_back(i);
            std::this_thread::yield();
            running.fetch_sub(1);
            if (i == 100) {
                throw std::runtime_error("one job fails");
            }
        });
    }
    queue.post([&] { finished.count_down(); });
    finished.wait();
    EXPECT_FALSE(overlapped);
    ASSERT_EQ(order.size(), 200u);
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
    }
    pool.shutdown();
}

TEST(UuidTest, NewIdsAreLowerCaseHyphenatedVersionFour) {
    const std::string id = uuid::new_v4();
    ASSERT_EQ(id.size(), 36u);
    EXPECT_EQ(id[14], '4');
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
    EXPECT_EQ(id.find_first_of("ABCDEF"), std::string::npos);
    EXPECT_TRUE(uuid::is_valid(id));
    EXPECT_NE(id, uuid::new_v4());
}

TEST(UuidTest, AcceptsTheStandardTextFormsOnly) {
    const std::pair<const char*, bool> cases[] = {
        {"67e55044-10b1-426f-9247-bb680e5fe0c8", true},
        {"67E55044-10B1-426F-9247-BB680E5FE0C8", true},
        {"67e5504410b1426f9247bb680e5fe0c8", true},
        {"{67e55044-10b1-426f-9247-bb680e5fe0c8}", true},
        {"urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8", true},
        {"URN:UUID:67e55044-10b1-426f-9247-bb680e5fe0c8", true},
        {"", false},
        {"67e55044-10b1-426f-9247-bb680e5fe0c", false},
        {"67e55044-10b1-426f-9247-bb680e5fe0c8a", false},
        {"67e55044_10b1_426f_9247_bb680e5fe0c8", false},
        {"g7e55044-10b1-426f-9247-bb680e5fe0c8", false},
        {"{67e55044-10b1-426f-9247-bb680e5fe0c8", false},
        {"{67e5504410b1426f9247bb680e5fe0c8}", false},
        {"urn:uuid:67e5504410b1426f9247bb680e5fe0c8", false},
        {"67e55044-10b1-426f-9247-bb680e5fe0c8 ", false},
    };
    for (const auto& [text, valid] : cases) {
        EXPECT_EQ(uuid::is_valid(text), valid) << text;
    }
}

}  // namespace
}  // namespace qm
