#include "runtime/runtime.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <latch>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/block_on.hpp"
#include "runtime/fifo_mutex.hpp"
#include "runtime/job.hpp"
#include "runtime/serial_queue.hpp"
#include "support/thread_waits.hpp"
#include "util/uuid.hpp"

namespace qm {
namespace {

using namespace std::chrono_literals;

// Whether the pool has begun to shut down: from then on it drops every job it is given at once,
// and the job's function with it, where before it kept the function queued or running.
bool refuses_jobs(rt::Pool& pool) {
    auto token = std::make_shared<int>();
    const std::weak_ptr<int> watch = token;
    pool.post("probe", [token = std::move(token)] {});
    return watch.expired();
}

// Waits until the pool has begun to shut down.
bool wait_until_refusing(rt::Pool& pool) {
    return test::poll_until([&] { return refuses_jobs(pool); });
}

TEST(JobTest, YieldsTheValueOfATaskOfThePool) {
    rt::Pool pool(2, "test");
    auto job = rt::submit(pool, "answer", []() -> rt::Task<int> { co_return 41 + 1; });
    auto done = rt::submit(pool, "nothing", []() -> rt::Task<void> { co_return; });
    EXPECT_EQ(job.wait(), 42);
    EXPECT_TRUE(done.wait().has_value());
}

TEST(JobTest, TasksDroppedByShutdownReportThatTheyDidNotComplete) {
    rt::Pool pool(1, "test");
    std::latch started(1);
    std::atomic<bool> release{false};
    auto running = rt::submit(pool, "running", [&]() -> rt::Task<int> {
        started.count_down();
        while (!release) {
            std::this_thread::sleep_for(1ms);
        }
        co_return 1;
    });
    started.wait();
    auto queued = rt::submit(pool, "queued", []() -> rt::Task<int> { co_return 2; });
    std::thread stopper([&] { pool.shutdown(); });
    EXPECT_TRUE(wait_until_refusing(pool));  // the running task is let go only then
    release = true;
    stopper.join();
    EXPECT_EQ(running.wait(), 1);            // a started task finishes
    EXPECT_EQ(queued.wait(), std::nullopt);  // a queued one is dropped
    EXPECT_EQ(rt::submit(pool, "late", []() -> rt::Task<int> { co_return 3; }).wait(),
              std::nullopt);  // and no new one starts
}

// A job that throws is a fault of the program: one line on standard error names its pool and its
// kind, and the pool goes on with the next job. One case for each way of giving the runtime's
// blocking pool a job.
TEST(JobTest, AJobThatThrowsIsReportedByKindAndThePoolGoesOn) {
    struct Case {
        const char* way;
        std::function<void(rt::Runtime&)> give_throwing_job;
        std::string expected_line;
    };
    const std::vector<Case> cases = {
        {"submit, a value",
         [](rt::Runtime& runtime) {
             auto job = rt::submit(runtime.blocking(), "picture decode",
                                   []() -> rt::Task<int> { throw std::bad_alloc(); });
             EXPECT_EQ(job.wait(), std::nullopt);
         },
         "Quillmarch: a job of the pool qm-blocking (picture decode) ended with an exception: "
         "std::bad_alloc\n"},
        {"submit, nothing",
         [](rt::Runtime& runtime) {
             auto job = rt::submit(runtime.blocking(), "broken step", []() -> rt::Task<void> {
                 throw std::runtime_error("broken");
                 co_return;
             });
             EXPECT_FALSE(job.wait().has_value());
         },
         "Quillmarch: a job of the pool qm-blocking (broken step) ended with an exception: "
         "broken\n"},
        {"post",
         [](rt::Runtime& runtime) { runtime.blocking().post("file write", [] { throw 7; }); },
         "Quillmarch: a job of the pool qm-blocking (file write) ended with an exception: an "
         "exception of an unknown type\n"},
        {"serial queue",
         [](rt::Runtime& runtime) {
             rt::SerialQueue queue(runtime.blocking());
             queue.post("entry write", [] { throw std::runtime_error("disk full"); });
         },
         "Quillmarch: a job of the pool qm-blocking (entry write) ended with an exception: disk "
         "full\n"},
        {"run_blocking",
         [](rt::Runtime& runtime) {
             auto job = []() -> int { throw std::length_error("too long"); };
             EXPECT_EQ(rt::block_on(rt::run_blocking(runtime, "text join", std::move(job))),
                       std::nullopt);
         },
         "Quillmarch: a job of the pool qm-blocking (text join) ended with an exception: too "
         "long\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.way);
        rt::Runtime runtime(1, 1);
        testing::internal::CaptureStderr();
        c.give_throwing_job(runtime);
        // On the same, one thread, after the failed job has been reported.
        auto next = rt::submit(runtime.blocking(), "next", []() -> rt::Task<int> { co_return 7; });
        EXPECT_EQ(next.wait(), 7);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.expected_line);
        runtime.shutdown();
    }
}

// A posted job has nobody waiting for it: it runs, or is destroyed uncalled when the shutdown
// comes first.
TEST(PoolTest, PostedJobsRunOrAreDestroyedUncalledByTheShutdown) {
    rt::Pool pool(1, "test");
    std::promise<void> ran;
    pool.post("test", [&] { ran.set_value(); });
    EXPECT_EQ(ran.get_future().wait_for(10s), std::future_status::ready);

    // The job that a shutdown finds queued goes after the running one has ended.
    std::latch started(1);
    std::latch release(1);
    pool.post("test", [&] {
        started.count_down();
        release.wait();
    });
    started.wait();
    std::atomic<bool> called{false};
    auto queued_token = std::make_shared<int>();
    const std::weak_ptr<int> queued = queued_token;
    pool.post("test", [&called, token = std::move(queued_token)] { called = true; });
    std::thread stopper([&] { pool.shutdown(); });
    EXPECT_TRUE(wait_until_refusing(pool));
    EXPECT_FALSE(queued.expired());  // the pool's thread is still busy
    release.count_down();
    stopper.join();
    EXPECT_TRUE(queued.expired());
    EXPECT_FALSE(called);

    // Once the shutdown has begun, a job is destroyed before `post` returns.
    auto late_token = std::make_shared<int>();
    const std::weak_ptr<int> late = late_token;
    pool.post("test", [&called, token = std::move(late_token)] { called = true; });
    EXPECT_TRUE(late.expired());
    EXPECT_FALSE(called);
}

TEST(PoolTest, ShuttingAPoolDownFromItsOwnThreadIsAProgrammingError) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            rt::Pool pool(1, "test");
            std::promise<void> never;
            pool.post("test", [&] { pool.shutdown(); });
            never.get_future().wait();
        },
        "shut down from one of its own threads");
}

TEST(PoolTest, ThreadsBearThePoolsName) {
    rt::Pool pool(2, "qm-named");
    auto name = rt::submit(pool, "test", []() -> rt::Task<std::string> {
        char buffer[16] = {};
        pthread_getname_np(pthread_self(), buffer, sizeof buffer);
        co_return std::string(buffer);
    });
    EXPECT_EQ(name.wait().value_or("").rfind("qm-named-", 0), 0u);
}

// With a single worker: a task that waits for a blocking job leaves the worker to other tasks.
TEST(RuntimeTest, ATaskWaitingForABlockingJobHoldsNoWorker) {
    rt::Runtime runtime(1, 1);
    std::latch running(1);
    std::latch gate(1);
    std::promise<std::optional<int>> waited;
    runtime.workers().spawn("test", [&]() -> rt::Task<void> {
        auto job = [&] {
            running.count_down();
            gate.wait();
            return 5;
        };
        waited.set_value(co_await rt::run_blocking(runtime, "test", std::move(job)));
    });
    running.wait();
    std::promise<void> other;
    runtime.workers().spawn("test", [&]() -> rt::Task<void> {
        other.set_value();
        co_return;
    });
    EXPECT_EQ(other.get_future().wait_for(10s), std::future_status::ready);
    gate.count_down();
    EXPECT_EQ(waited.get_future().get(), 5);
}

// The blocking pool ends first: a job that is running then finishes before the shutdown returns.
TEST(RuntimeTest, ShutdownWaitsForARunningBlockingJob) {
    std::atomic<bool> finished{false};
    {
        rt::Runtime runtime(1, 1);
        std::latch running(1);
        runtime.workers().spawn("test", [&]() -> rt::Task<void> {
            auto job = [&] {
                running.count_down();
                // Still running once the shutdown has begun.
                EXPECT_TRUE(wait_until_refusing(runtime.blocking()));
                finished = true;
            };
            co_await rt::run_blocking(runtime, "test", std::move(job));
        });
        running.wait();
        runtime.shutdown();
        EXPECT_TRUE(finished);
    }
}

TEST(RuntimeTest, ATaskWaitingOnAJobTheBlockingPoolDropsLearnsItDidNotComplete) {
    rt::Runtime runtime(1, 1);
    std::latch occupied(1);
    std::latch release(1);
    auto holder = rt::submit(runtime.blocking(), "holder", [&]() -> rt::Task<void> {
        occupied.count_down();
        release.wait();
        co_return;
    });
    occupied.wait();
    std::promise<std::optional<int>> outcome;
    runtime.workers().spawn("test", [&]() -> rt::Task<void> {
        // Queued behind the holder, or refused once the shutdown has begun.
        auto job = [] { return 1; };
        outcome.set_value(co_await rt::run_blocking(runtime, "test", std::move(job)));
    });
    std::thread stopper([&] { runtime.blocking().shutdown(); });
    EXPECT_TRUE(wait_until_refusing(runtime.blocking()));
    release.count_down();
    stopper.join();
    EXPECT_TRUE(holder.wait().has_value());
    EXPECT_EQ(outcome.get_future().get(), std::nullopt);
    runtime.shutdown();
}

// With a single worker, every waiter queues at once: none of them holds the worker.
TEST(FifoMutexTest, WaitingTasksHoldNoThreadAndAreServedInArrivalOrder) {
    rt::Runtime runtime(1, 1);
    rt::FifoMutex mutex;
    std::vector<int> order;
    std::latch served(5);
    auto held = rt::block_on(mutex.async_lock());
    for (int i = 0; i < 5; ++i) {
        runtime.workers().spawn("test", [&, i]() -> rt::Task<void> {
            const auto guard = co_await mutex.async_lock();
            order.push_back(i);
            served.count_down();
        });
        // Task i waits in the queue before task i + 1 starts.
        EXPECT_TRUE(test::wait_for_contenders(mutex, static_cast<std::uint64_t>(i) + 2));
    }
    EXPECT_FALSE(mutex.try_lock());
    held.reset();
    served.wait();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_TRUE(test::poll_until([&] { return mutex.contenders() == 0; }));
    EXPECT_TRUE(mutex.try_lock());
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
        queue.post("test", [&, i] {
            overlapped = overlapped || running.fetch_add(1) != 0;
            order.push_back(i);
            std::this_thread::yield();
            running.fetch_sub(1);
            if (i == 100) {
                throw std::runtime_error("one job fails");
            }
        });
    }
    queue.post("test", [&] { finished.count_down(); });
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
