#include "commands/joined_listing.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "runtime/block_on.hpp"
#include "runtime/runtime.hpp"
#include "store/listing.hpp"
#include "support/history_fixture.hpp"
#include "support/thread_waits.hpp"
#include "util/clock.hpp"

namespace qm {
namespace {

using namespace std::chrono_literals;

class JoinedListingTest : public test::HistoryFixture {
  protected:
    // One call's listing, started as a task of the runtime's workers.
    std::future<ListingOutcome> start_listing() {
        auto outcome = std::make_shared<std::promise<ListingOutcome>>();
        auto future = outcome->get_future();
        scoped_runtime.runtime().workers().spawn(
            "listing", [history = history, joins = joins, outcome]() -> rt::Task<void> {
                outcome->set_value(co_await list_entries_json_joined(*history, *joins));
            });
        return future;
    }

    static std::optional<ListingOutcome> outcome_of(std::future<ListingOutcome>& call) {
        if (call.wait_for(10s) != std::future_status::ready) {
            return std::nullopt;
        }
        return call.get();
    }

    // The history's listing that calls may still join, as "list_history" takes it.
    std::shared_ptr<ListingJoins> joins = std::make_shared<ListingJoins>();

    static std::string insert_text_sql(const std::string& id, std::int64_t captured_at) {
        const std::string at = std::to_string(captured_at);
        return "INSERT INTO clipboard_items (id, kind, text, hash, created_at, captured_at) "
               "VALUES ('" +
               id + "', 'text', '" + id + "', 'hash-" + id + "', " + at + ", " + at + ")";
    }
};

// The calls that come while the first one waits for the store's connection join its listing: it
// begins after them, so it shows what was committed before any of them came, and each gets the
// same text.
TEST_F(JoinedListingTest, CallsThatComeBeforeTheListingBeginsShareItsText) {
    const std::int64_t now = now_millis();
    add_text("kept", "kept", now - 2);
    std::optional<db::Lease> held = history->pool->acquire();
    auto first = start_listing();
    ASSERT_TRUE(test::poll_until([&] { return history->pool->waiters() == 1; }));
    auto second = start_listing();
    auto third = start_listing();
    ASSERT_TRUE(test::poll_until([&] { return joins->joined() == 2; }));
    // Committed after the first call came and before its listing began.
    ASSERT_TRUE((*held)->execute_batch(insert_text_sql("later", now - 1)));
    held.reset();

    const auto a = outcome_of(first);
    const auto b = outcome_of(second);
    const auto c = outcome_of(third);
    ASSERT_TRUE(a && b && c);
    ASSERT_TRUE(*a && *b && *c);
    EXPECT_EQ(a->value(), b->value());
    EXPECT_EQ(a->value(), c->value());
    const auto alone = rt::block_on(list_entries_json(*history));
    ASSERT_TRUE(alone);
    EXPECT_EQ(*a->value(), *alone);
    EXPECT_NE(alone->find("\"id\":\"later\""), std::string::npos) << *alone;
    EXPECT_EQ(joins->joined(), 0u);
}

// A listing that holds the connection has begun: a later call lists on its own, and sees a change
// that the earlier listing, read before it, does not.
TEST_F(JoinedListingTest, ACallThatComesOnceTheListingHasBegunListsOnItsOwn) {
    attach_images();
    const std::int64_t now = now_millis();
    add_text("kept", "kept", now - 2);
    // Both listings read, then wait for the image lock for their orphan cleanup.
    auto images = rt::block_on(history->images->lock().async_lock());
    auto first = start_listing();
    ASSERT_TRUE(test::wait_for_contenders(history->images->lock(), 2));
    add_text("later", "later", now - 1);
    auto second = start_listing();
    ASSERT_TRUE(test::wait_for_contenders(history->images->lock(), 3));
    EXPECT_EQ(joins->joined(), 0u);
    images.reset();

    const auto a = outcome_of(first);
    const auto b = outcome_of(second);
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(*a && *b);
    EXPECT_NE(a->value(), b->value());
    EXPECT_EQ((*a->value()).find("\"id\":\"later\""), std::string::npos) << *a->value();
    EXPECT_EQ(*b->value(), *rt::block_on(list_entries_json(*history)));
    EXPECT_NE((*b->value()).find("\"id\":\"later\""), std::string::npos) << *b->value();
}

// The calls that joined a listing that fails get its failure.
TEST_F(JoinedListingTest, JoinedCallsGetTheListingsFailure) {
    std::optional<db::Lease> held = history->pool->acquire();
    auto first = start_listing();
    ASSERT_TRUE(test::poll_until([&] { return history->pool->waiters() == 1; }));
    auto second = start_listing();
    ASSERT_TRUE(test::poll_until([&] { return joins->joined() == 1; }));
    ASSERT_TRUE((*held)->execute_batch("DROP TABLE clipboard_items"));
    held.reset();

    const auto a = outcome_of(first);
    const auto b = outcome_of(second);
    ASSERT_TRUE(a && b);
    ASSERT_FALSE(*a);
    ASSERT_FALSE(*b);
    EXPECT_EQ(a->error(), b->error());
}

}  // namespace
}  // namespace qm
