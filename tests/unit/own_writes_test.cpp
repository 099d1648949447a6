/*
 * Checks when a clipboard write that was recorded as the program's own is recognised afterwards,
 * by kind, by key and by age. The timed cases use a record whose clock the test moves by hand, so
 * the two-second window can be checked to the nanosecond without sleeping. The last case takes a
 * default-built record and the real monotonic clock.
 */
#include "clipboard/own_writes.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace qm {
namespace {

using namespace std::chrono_literals;

const std::string key_a(64, 'a');
const std::string key_b(64, 'b');

// An own-writes record on a clock that the test moves by hand.
struct ManualClock {
    // The record's clock function holds its own copy of this pointer, so an advance made here is
    // seen at its next reading. It must stay declared before the record, whose initialiser copies
    // it.
    std::shared_ptr<std::chrono::nanoseconds> now =
        std::make_shared<std::chrono::nanoseconds>(std::chrono::hours(1));
    OwnWrites record{[now = now] { return *now; }};

    void advance(std::chrono::nanoseconds by) { *now += by; }
};

TEST(OwnWritesTest, EmptyRecordMatchesNothing) {
    ManualClock clock;
    EXPECT_FALSE(is_recent_write(clock.record, ContentKind::text, key_a));
    EXPECT_FALSE(is_recent_write(clock.record, ContentKind::image, ""));
}

TEST(OwnWritesTest, MatchesRepeatedlyUntilTwoSecondsHavePassed) {
    struct Case {
        std::chrono::nanoseconds after;
        bool matches;
    };
    // The window is half open: at 2s - 1ns the write still matches, at exactly 2s it no longer
    // does.
    for (const Case c : {Case{0ns, true}, Case{1500ms, true}, Case{2s - 1ns, true}, Case{2s, false},
                         Case{2s + 1ns, false}, Case{1h, false}}) {
        ManualClock clock;
        record_write(clock.record, ContentKind::text, key_a);
        clock.advance(c.after);
        EXPECT_EQ(is_recent_write(clock.record, ContentKind::text, key_a), c.matches)
            << c.after.count() << " ns after the write";
        // Asking does not consume the record.
        EXPECT_EQ(is_recent_write(clock.record, ContentKind::text, key_a), c.matches);
    }
}

TEST(OwnWritesTest, OnlyTheLatestWriteOfTheSameKindAndKeyMatches) {
    ManualClock clock;
    record_write(clock.record, ContentKind::text, key_a);
    record_write(clock.record, ContentKind::text, key_b);
    EXPECT_FALSE(is_recent_write(clock.record, ContentKind::text, key_a));
    EXPECT_TRUE(is_recent_write(clock.record, ContentKind::text, key_b));
    EXPECT_FALSE(is_recent_write(clock.record, ContentKind::image, key_b));
    // 63 of the 64 characters: a key that is only part of the recorded one is no match.
    EXPECT_FALSE(is_recent_write(clock.record, ContentKind::text, key_b.substr(1)));
}

TEST(OwnWritesTest, NewerWriteRestartsTheWindow) {
    ManualClock clock;
    record_write(clock.record, ContentKind::image, key_a);
    clock.advance(1500ms);
    record_write(clock.record, ContentKind::image, key_a);
    clock.advance(1500ms);
    // 3000 ms after the first write but 1500 ms after the second, so this holds only if the second
    // write replaced the recorded time.
    EXPECT_TRUE(is_recent_write(clock.record, ContentKind::image, key_a));
}

TEST(OwnWritesTest, RunsOnTheMonotonicClockByDefault) {
    OwnWrites record;
    const auto before = monotonic_now();
    record_write(record, ContentKind::text, key_a);
    EXPECT_TRUE(is_recent_write(record, ContentKind::text, key_a));
    EXPECT_GE(monotonic_now(), before);
}

}  // namespace
}  // namespace qm
