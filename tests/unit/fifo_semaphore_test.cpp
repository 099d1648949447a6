#include "runtime/fifo_semaphore.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace qm {
namespace {

using Permit = rt::FifoSemaphore::Permit;

// Keeps the permits its waiters were given, in the order they came.
struct Holders {
    Holders() { permits.reserve(16); }  // a permit is let go of in place while others are added

    std::vector<int> served;
    std::vector<Permit> permits;

    rt::FifoSemaphore::Waiter waiter(int id) {
        return [this, id](Permit permit) {
            served.push_back(id);
            permits.push_back(std::move(permit));
        };
    }
};

TEST(FifoSemaphoreTest, HandsOutItsPermitsThenServesWaitersInArrivalOrder) {
    rt::FifoSemaphore slots(2);
    Holders holders;
    for (int id = 0; id < 5; ++id) {
        slots.acquire(holders.waiter(id));
    }
    EXPECT_EQ(holders.served, (std::vector<int>{0, 1}));
    EXPECT_EQ(slots.held(), 2u);
    EXPECT_EQ(slots.contenders(), 5u);
    EXPECT_FALSE(slots.try_acquire());

    // A permit let go of passes to the longest waiter before the release returns.
    holders.permits[1].reset();
    EXPECT_EQ(holders.served, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(slots.held(), 2u);
    holders.permits[0].reset();
    holders.permits[2].reset();
    EXPECT_EQ(holders.served, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(slots.contenders(), 2u);

    // Nobody waits and a permit is free: try_acquire takes it.
    holders.permits[3].reset();
    auto taken = slots.try_acquire();
    ASSERT_TRUE(taken);
    EXPECT_TRUE(*taken);
    EXPECT_FALSE(slots.try_acquire());
    taken.reset();
    holders.permits.clear();
    EXPECT_EQ(slots.held(), 0u);
}

// A freed permit is not taken by a newcomer while someone waits.
TEST(FifoSemaphoreTest, ANewcomerDoesNotOvertakeTheWaiters) {
    rt::FifoSemaphore slots(1);
    Holders holders;
    slots.acquire(holders.waiter(0));
    slots.acquire(holders.waiter(1));
    Permit first = std::move(holders.permits[0]);
    holders.permits.clear();
    // Waiter 1 is handed the permit as it is let go of; it keeps it.
    first.reset();
    slots.acquire(holders.waiter(2));
    EXPECT_EQ(holders.served, (std::vector<int>{0, 1}));
    EXPECT_FALSE(slots.try_acquire());
    holders.permits[0].reset();
    EXPECT_EQ(holders.served, (std::vector<int>{0, 1, 2}));
}

// Waiters that let go of their permit at once pass it on one after another, not each inside the
// release of the one before: a long queue does not grow the stack.
TEST(FifoSemaphoreTest, PermitsLetGoOfAtOnceDoNotNestTheHandOvers) {
    constexpr int waiters = 200'000;
    rt::FifoSemaphore slots(1);
    Permit held = std::move(*slots.try_acquire());
    int depth = 0;
    int deepest = 0;
    std::vector<int> served;
    served.reserve(waiters);
    for (int id = 0; id < waiters; ++id) {
        slots.acquire([&, id](Permit permit) {
            ++depth;
            deepest = std::max(deepest, depth);
            served.push_back(id);
            permit.reset();
            --depth;
        });
    }
    held.reset();
    ASSERT_EQ(served.size(), static_cast<std::size_t>(waiters));
    EXPECT_EQ(deepest, 1);
    for (int id = 0; id < waiters; ++id) {
        ASSERT_EQ(served[static_cast<std::size_t>(id)], id);
    }
    EXPECT_EQ(slots.contenders(), 0u);
}

// The waiter runs on the thread that lets go of the permit.
TEST(FifoSemaphoreTest, AWaiterRunsOnTheReleasingThread) {
    rt::FifoSemaphore slots(1);
    Permit held = std::move(*slots.try_acquire());
    std::thread::id ran_on;
    Permit passed;
    slots.acquire([&](Permit permit) {
        ran_on = std::this_thread::get_id();
        passed = std::move(permit);
    });
    std::thread releaser([&] { held.reset(); });
    const auto releaser_id = releaser.get_id();
    releaser.join();
    EXPECT_EQ(ran_on, releaser_id);
    EXPECT_TRUE(passed);
}

// Waiters that throw in a release are reported, one line each, as a pool's failed jobs are: their
// permits pass on, and the waiters behind them are still served.
TEST(FifoSemaphoreTest, AWaiterThatThrowsInAReleaseIsReportedAndTheOthersGoOn) {
    rt::FifoSemaphore slots(1);
    Holders holders;
    Permit held = std::move(*slots.try_acquire());
    slots.acquire([](Permit) { throw std::runtime_error("no memory for the answer"); });
    slots.acquire(holders.waiter(1));
    slots.acquire([](Permit) { throw 7; });
    slots.acquire(holders.waiter(3));

    testing::internal::CaptureStderr();
    held.reset();
    holders.permits[0].reset();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Quillmarch: a waiter of a FIFO semaphore ended with an exception: no memory for "
              "the answer\n"
              "Quillmarch: a waiter of a FIFO semaphore ended with an exception: an exception of "
              "an unknown type\n");
    EXPECT_EQ(holders.served, (std::vector<int>{1, 3}));
    EXPECT_EQ(slots.contenders(), 1u);
    holders.permits.clear();
    EXPECT_EQ(slots.held(), 0u);
}

}  // namespace
}  // namespace qm
