/*
 * Checks a registry that holds one shared object per type, and a channel through which senders
 * wake a receiver. The registry tests register objects and look them up by type alone. The channel
 * tests use waits of zero to inspect the queue without sleeping, and a second thread where a real
 * wait has to be interrupted.
 */
#include "platform/state_registry.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "clipboard/wake_channel.hpp"
#include "support/thread_waits.hpp"

namespace qm {
namespace {

using namespace std::chrono_literals;

struct Counter {
    int value = 0;
};
// Same layout as Counter, so only the type itself can tell the two apart in a lookup.
struct Other {
    int value = 0;
};
struct Interface {
    virtual ~Interface() = default;
    virtual int answer() const = 0;
};
struct Implementation final : Interface {
    int answer() const override { return 42; }
};

TEST(StateRegistryTest, ValuesAreFoundByTheirType) {
    StateRegistry registry;
    EXPECT_EQ(registry.try_get<Counter>(), nullptr);

    auto counter = std::make_shared<Counter>();
    EXPECT_TRUE(registry.manage(counter));
    // The explicit type argument files the object under Interface, the type it is later looked up
    // by, not under Implementation.
    EXPECT_TRUE(registry.manage<Interface>(std::make_shared<Implementation>()));

    EXPECT_EQ(registry.try_get<Counter>(), counter);
    EXPECT_EQ(registry.try_get<Other>(), nullptr);
    ASSERT_NE(registry.try_get<Interface>(), nullptr);
    EXPECT_EQ(registry.try_get<Interface>()->answer(), 42);
}

TEST(StateRegistryTest, FirstRegistrationOfATypeStays) {
    StateRegistry registry;
    auto first = std::make_shared<Counter>(Counter{1});
    EXPECT_TRUE(registry.manage(first));
    EXPECT_FALSE(registry.manage(std::make_shared<Counter>(Counter{2})));
    // A null pointer is refused and leaves its type unregistered.
    EXPECT_FALSE(registry.manage(std::shared_ptr<Other>()));
    EXPECT_EQ(registry.try_get<Counter>()->value, 1);
    EXPECT_EQ(registry.try_get<Other>(), nullptr);
}

TEST(WakeChannelTest, DeliversEachMessageOnceThenTimesOut) {
    auto [sender, receiver] = make_wake_channel();
    EXPECT_TRUE(sender.send());
    EXPECT_TRUE(sender.send());
    // Two sends give two messages: they are queued, not merged into one wake-up.
    EXPECT_EQ(receiver.wait_for(0ns), WakeResult::message);
    EXPECT_EQ(receiver.wait_for(0ns), WakeResult::message);
    EXPECT_EQ(receiver.wait_for(10ms), WakeResult::timeout);
}

TEST(WakeChannelTest, WakesAWaitingReceiverAtOnce) {
    auto [sender, receiver] = make_wake_channel();
    std::promise<WakeResult> received;
    auto result = received.get_future();
    EXPECT_EQ(sender.waiting_receivers(), 0u);
    std::thread waiting([&] { received.set_value(receiver.wait_for(60s)); });
    // Asleep in the wait, with no message queued: only the send can end it before its minute.
    EXPECT_TRUE(test::poll_until([&] { return sender.waiting_receivers() == 1; }));
    EXPECT_TRUE(sender.send());
    // A receiver that the message did not wake would sleep out its minute.
    EXPECT_EQ(result.wait_for(10s), std::future_status::ready);
    waiting.join();
    EXPECT_EQ(result.get(), WakeResult::message);
    EXPECT_EQ(sender.waiting_receivers(), 0u);
}

TEST(WakeChannelTest, ClosesWhenTheLastSenderIsGoneAfterQueuedMessages) {
    // Held in an optional so that the test can destroy the original sender at a chosen moment.
    auto channel = std::make_optional(make_wake_channel());
    WakeReceiver receiver = std::move(channel->second);
    {
        WakeSender copy = channel->first;
        copy.send();
        channel.reset();
        EXPECT_EQ(receiver.wait_for(0ns), WakeResult::message);
        // The copy still lives, so an empty queue means a timeout here; the channel closes only
        // when the block ends.
        EXPECT_EQ(receiver.wait_for(0ns), WakeResult::timeout);
    }
    EXPECT_EQ(receiver.wait_for(10s), WakeResult::closed);
}

TEST(WakeChannelTest, SendingWithoutReceiverFails) {
    auto channel = std::make_optional(make_wake_channel());
    // The copied sender outlives the pair, whose reset destroys the only receiver.
    WakeSender sender = channel->first;
    channel.reset();
    EXPECT_FALSE(sender.send());
}

}  // namespace
}  // namespace qm
