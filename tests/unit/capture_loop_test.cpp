#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "clipboard/capture_monitor.hpp"
#include "clipboard/own_writes.hpp"
#include "clipboard/poll.hpp"
#include "store/history.hpp"
#include "store/settings.hpp"
#include "support/capture_store.hpp"
#include "support/fake_pasteboard.hpp"
#include "support/recording_sink.hpp"
#include "support/thread_waits.hpp"
#include "util/sha256.hpp"

namespace qm {
namespace {

using namespace std::chrono_literals;
using test::test_picture;

constexpr auto short_period = 15ms;

// The capture thread, by the name it gives itself.
std::optional<pid_t> capture_thread_id() {
    return test::thread_named(capture_thread_name.substr(0, 15));
}

// Waits until the capture thread has started and named itself.
std::optional<pid_t> wait_for_capture_thread() {
    std::optional<pid_t> found;
    test::poll_until([&] { return (found = capture_thread_id()).has_value(); });
    return found;
}

class CaptureLoopTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(store.history(), nullptr);
        registry->manage(store.history());
    }
    void TearDown() override {
        if (monitor) {
            monitor->stop();
        }
    }

    AppHandle app() const { return {registry, sink, provider}; }
    test::FakePasteboard& board() const { return provider->pasteboard(); }

    void start(std::chrono::nanoseconds period = short_period) {
        auto started = CaptureMonitor::start(app(), period);
        ASSERT_TRUE(started.has_value()) << started.error().message();
        monitor = *started;
    }

    // Waits until every look at the pasteboard that began before this call has finished: the
    // loop reads the pasteboard once per look, so two further reads mean the look that saw the
    // present content is over.
    void settle() const {
        const int target = board().reads() + 2;
        ASSERT_TRUE(board().wait_for_reads(target, 10s)) << "the capture loop stopped looking";
    }

    // Starts the monitor with an empty pasteboard and waits until that first look has taken the
    // (empty) baseline.
    void start_with_empty_baseline() {
        board().clear();
        start();
        settle();
    }

    std::vector<std::string> status_events() const { return sink->payloads("capture-status"); }

    test::CaptureStore store;
    std::shared_ptr<StateRegistry> registry = std::make_shared<StateRegistry>();
    std::shared_ptr<test::RecordingSink> sink = std::make_shared<test::RecordingSink>();
    std::shared_ptr<test::FakePasteboardProvider> provider =
        std::make_shared<test::FakePasteboardProvider>();
    std::shared_ptr<CaptureMonitor> monitor;
};

TEST_F(CaptureLoopTest, FirstLookComesAfterOneFullPeriod) {
    // When the first look begins, and how many status changes were announced before it.
    struct FirstLook {
        std::optional<std::chrono::steady_clock::time_point> at;
        std::size_t announced_before = 0;
    };
    auto first = std::make_shared<FirstLook>();
    provider->on_request([first, sink = sink] {
        if (!first->at) {
            first->at = std::chrono::steady_clock::now();
            first->announced_before = sink->count("capture-status");
        }
    });
    constexpr auto period = 400ms;
    const auto started = std::chrono::steady_clock::now();
    start(period);
    ASSERT_TRUE(provider->wait_for_requests(1, 10s));
    // No look before the pause is over (the loop's own timer: on a slow machine it only lasts
    // longer), and the status stays "starting" until then.
    EXPECT_GE(*first->at - started, period);
    EXPECT_EQ(first->announced_before, 0u);
    ASSERT_TRUE(sink->wait_for("capture-status", 1));
    EXPECT_EQ(status_events(), std::vector<std::string>{R"({"state":"running"})"});
}

TEST_F(CaptureLoopTest, ThreadCarriesTheCaptureName) {
    start();
    ASSERT_TRUE(board().wait_for_reads(1, 10s));
    bool found = false;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        found = found || name == "quillmarch-capt";
    }
    EXPECT_TRUE(found);
}

struct Baseline {
    const char* name;
    void (*prepare)(test::FakePasteboard& board);
    bool first_new_content_stored;
};

void PrintTo(const Baseline& baseline, std::ostream* out) {
    *out << baseline.name;
}

class CaptureBaselineTest : public CaptureLoopTest, public testing::WithParamInterface<Baseline> {};

TEST_P(CaptureBaselineTest, ContentPresentAtStartIsNeverStored) {
    GetParam().prepare(board());
    start();
    settle();
    EXPECT_TRUE(store.entries().empty());

    board().set_text("X");
    settle();
    board().set_text("Y");
    settle();
    const std::vector<std::string> expected = GetParam().first_new_content_stored
                                                  ? std::vector<std::string>{"Y", "X"}
                                                  : std::vector<std::string>{"Y"};
    EXPECT_EQ(store.entries(), expected);
    EXPECT_EQ(sink->count("history-changed"), expected.size());
    EXPECT_EQ(sink->payloads("history-changed").front(), "null");
}

INSTANTIATE_TEST_SUITE_P(
    Starts, CaptureBaselineTest,
    testing::Values(
        Baseline{"text", [](test::FakePasteboard& b) { b.set_text("A"); }, true},
        Baseline{"image", [](test::FakePasteboard& b) { b.set_image(test_picture(5, 4, 1)); },
                 true},
        Baseline{"nothing", [](test::FakePasteboard& b) { b.clear(); }, true},
        // Skipped texts do not take the baseline: the next content does.
        Baseline{"empty_text", [](test::FakePasteboard& b) { b.set_text(""); }, false},
        Baseline{"oversized_text",
                 [](test::FakePasteboard& b) { b.set_text(std::string(5'000'000, 'o')); }, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CaptureLoopTest, ImageAtStartIsBaselineAndANewImageIsStored) {
    board().set_image(test_picture(6, 3, 10));
    start();
    settle();
    board().set_image(test_picture(6, 3, 11));
    settle();
    EXPECT_EQ(store.entries(), std::vector<std::string>{"<image>"});
    EXPECT_EQ(sink->count("history-changed"), 1u);
}

// Image capture switched off, or settings that cannot be read, which count as switched off.
class CaptureWithoutImagesTest : public CaptureLoopTest,
                                 public testing::WithParamInterface<const char*> {};

TEST_P(CaptureWithoutImagesTest, ImagesAreIgnoredAndTheFirstLookTakesTheBaseline) {
    if (std::string_view(GetParam()) == "switched_off") {
        Settings settings;
        settings.capture_images = false;
        ASSERT_TRUE(save_settings(*store.history(), settings));
    } else {
        auto lease = store.history()->pool->acquire();
        ASSERT_TRUE(lease->execute("DROP TABLE preferences"));
    }
    board().set_image(test_picture(4, 4, 1));
    start();
    settle();
    board().set_image(test_picture(4, 4, 2));
    settle();
    EXPECT_TRUE(store.entries().empty());
    EXPECT_EQ(status_events(), std::vector<std::string>{R"({"state":"running"})"});

    board().set_text("T");
    settle();
    EXPECT_EQ(store.entries(), std::vector<std::string>{"T"});
}

INSTANTIATE_TEST_SUITE_P(Settings, CaptureWithoutImagesTest,
                         testing::Values("switched_off", "unreadable"),
                         [](const auto& info) { return std::string(info.param); });

TEST_F(CaptureLoopTest, ContentComingBackAfterOtherContentIsStoredAgain) {
    start_with_empty_baseline();
    for (const char* text : {"A", "B", "A"}) {
        board().set_text(text);
        settle();
    }
    EXPECT_EQ(store.entries(), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(sink->count("history-changed"), 3u);

    // An image in between makes the loop forget the last text.
    board().set_image(test_picture(3, 3, 7));
    settle();
    board().set_text("A");
    settle();
    EXPECT_EQ(store.entries(), (std::vector<std::string>{"A", "<image>", "B"}));
    EXPECT_EQ(sink->count("history-changed"), 5u);

    // An unchanged pasteboard is taken once only.
    settle();
    EXPECT_EQ(sink->count("history-changed"), 5u);
}

TEST_F(CaptureLoopTest, TheSameContentReadAgainAsANewObjectIsStillARepeat) {
    // The pasteboard hands out a new object whenever it read the content anew; equal bytes or an
    // equal picture are a repeat all the same.
    start_with_empty_baseline();
    for (int copy = 0; copy < 2; ++copy) {
        board().set_text("same text");
        settle();
    }
    for (int copy = 0; copy < 2; ++copy) {
        board().set_image(test_picture(5, 5, 3));
        settle();
    }
    EXPECT_EQ(store.entries(), (std::vector<std::string>{"<image>", "same text"}));
    EXPECT_EQ(sink->count("history-changed"), 2u);
}

TEST_F(CaptureLoopTest, TextsLongerThanTheBoundAreSkippedSilently) {
    start_with_empty_baseline();
    board().set_text(std::string(max_capture_text_bytes + 1, 'x'));
    settle();
    EXPECT_TRUE(store.entries().empty());
    EXPECT_EQ(status_events(), std::vector<std::string>{R"({"state":"running"})"});

    // Exactly at the bound the text reaches the store, which refuses it as too long.
    board().set_text(std::string(max_capture_text_bytes, 'x'));
    settle();
    EXPECT_TRUE(store.entries().empty());
    EXPECT_EQ(monitor->status(), CaptureStatus::text_error());
}

TEST_F(CaptureLoopTest, FailedStoreIsReportedOnceAndNotRetried) {
    start_with_empty_baseline();
    board().set_text(std::string("nul\0inside", 10));
    settle();
    settle();
    board().set_text(std::string("another\0one", 11));
    settle();
    EXPECT_EQ(status_events(), (std::vector<std::string>{R"({"state":"running"})",
                                                         CaptureStatus::text_error().to_json()}));

    board().set_text("fine");
    settle();
    EXPECT_EQ(store.entries(), std::vector<std::string>{"fine"});
    EXPECT_EQ(monitor->status(), CaptureStatus::running());
    EXPECT_EQ(status_events().size(), 3u);
}

TEST_F(CaptureLoopTest, TextAndImageFailuresEachAnnounceTheirMessage) {
    // A store whose image folder is missing refuses images.
    registry = std::make_shared<StateRegistry>();
    registry->manage(std::make_shared<History>(History{store.history()->pool, nullptr}));
    start_with_empty_baseline();
    board().set_text(std::string("a\0b", 3));
    settle();
    board().set_image(test_picture(4, 2, 3));
    settle();
    EXPECT_EQ(status_events(), (std::vector<std::string>{R"({"state":"running"})",
                                                         CaptureStatus::text_error().to_json(),
                                                         CaptureStatus::image_error().to_json()}));
    EXPECT_EQ(sink->count("history-changed"), 0u);
}

struct BadPicture {
    const char* name;
    PasteboardImage image;
};

void PrintTo(const BadPicture& picture, std::ostream* out) {
    *out << picture.name;
}

class CaptureBadPictureTest : public CaptureLoopTest,
                              public testing::WithParamInterface<BadPicture> {};

TEST_P(CaptureBadPictureTest, IsSkippedWithoutStatusChangeAndCaptureGoesOn) {
    start_with_empty_baseline();
    board().set_image(GetParam().image);
    settle();
    EXPECT_TRUE(store.entries().empty());
    EXPECT_EQ(status_events(), std::vector<std::string>{R"({"state":"running"})"});

    board().set_text("after");
    settle();
    EXPECT_EQ(store.entries(), std::vector<std::string>{"after"});
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, CaptureBadPictureTest,
    testing::Values(
        BadPicture{"too_few_pixel_bytes", PasteboardImage{8, 8, std::vector<std::uint8_t>(255)}},
        BadPicture{"byte_count_overflows",
                   PasteboardImage{0xFFFF'FFFFu, 0xFFFF'FFFFu, std::vector<std::uint8_t>(16)}},
        BadPicture{"side_beyond_32_bits",
                   PasteboardImage{std::size_t{1} << 32, 1, std::vector<std::uint8_t>(16)}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CaptureLoopTest, OwnWritesAreSkippedForTwoSeconds) {
    struct Case {
        std::chrono::nanoseconds since_write;
        bool stored;
    };
    for (const Case c : {Case{1500ms, false}, Case{2s, true}}) {
        SCOPED_TRACE(std::to_string(c.since_write.count()) + " ns after the write");
        auto now = std::make_shared<std::chrono::nanoseconds>(1h);
        registry = std::make_shared<StateRegistry>();
        registry->manage(store.history());
        registry->manage(std::make_shared<OwnWrites>([now] { return *now; }));
        sink = std::make_shared<test::RecordingSink>();
        start_with_empty_baseline();

        const std::string text = "own " + std::to_string(c.since_write.count());
        record_write(*registry->try_get<OwnWrites>(), ContentKind::text, sha256_hex(text));
        *now += c.since_write;
        board().set_text(text);
        settle();
        EXPECT_EQ(sink->count("history-changed"), c.stored ? 1u : 0u) << text;
        monitor->stop();
        monitor.reset();
    }
}

TEST_F(CaptureLoopTest, UnavailablePasteboardIsAnnouncedOnceAndTriedEveryLook) {
    provider->set_available(false);
    start();
    ASSERT_TRUE(provider->wait_for_requests(6, 10s));
    EXPECT_EQ(status_events(), std::vector<std::string>{CaptureStatus::unavailable().to_json()});
    EXPECT_EQ(monitor->status(), CaptureStatus::unavailable());

    provider->set_available(true);
    ASSERT_TRUE(sink->wait_for("capture-status", 2));
    EXPECT_EQ(monitor->status(), CaptureStatus::running());
}

TEST_F(CaptureLoopTest, RetryLooksAgainAtOnce) {
    // With a pause of a day, every look the test sees comes from a retry.
    provider->set_available(false);
    start(24h);
    monitor->retry();
    ASSERT_TRUE(sink->wait_for("capture-status", 1, 10s));
    EXPECT_EQ(monitor->status(), CaptureStatus::unavailable());

    provider->set_available(true);
    monitor->retry();
    ASSERT_TRUE(sink->wait_for("capture-status", 2, 10s));
    EXPECT_EQ(monitor->status(), CaptureStatus::running());

    // A retry while running lets go of the pasteboard and obtains it again.
    const int requests = provider->requests();
    monitor->retry();
    ASSERT_TRUE(provider->wait_for_requests(requests + 1, 10s));
}

TEST_F(CaptureLoopTest, StopWakesTheThreadAndKeepsTheLastStatus) {
    start(24h);
    ASSERT_TRUE(test::poll_until([&] { return monitor->in_pause(); }));  // before its first look

    std::promise<void> stopped;
    auto stop_returned = stopped.get_future();
    std::thread stopper([&] {
        monitor->stop();
        stopped.set_value();
    });
    const bool woken = stop_returned.wait_for(10s) == std::future_status::ready;
    if (!woken) {
        monitor->retry();  // a thread that stop did not wake: wake it, so that the test can end
    }
    stopper.join();
    EXPECT_TRUE(woken) << "stop waited for the pause to end";
    EXPECT_EQ(provider->requests(), 0);
    EXPECT_EQ(monitor->status(), CaptureStatus::starting());

    // The first stop has joined the thread: nothing is left that could look, so a second stop and
    // a retry have nothing to wait for before the checks.
    EXPECT_TRUE(test::poll_until([] { return !capture_thread_id(); })) << "the thread lives on";
    monitor->stop();
    monitor->retry();
    EXPECT_EQ(provider->requests(), 0);
    EXPECT_TRUE(sink->events().empty());
}

TEST_F(CaptureLoopTest, DroppingTheMonitorStopsTheThread) {
    start();
    ASSERT_TRUE(provider->wait_for_requests(1, 10s));
    ASSERT_TRUE(wait_for_capture_thread());
    monitor.reset();
    EXPECT_TRUE(test::poll_until([] { return !capture_thread_id(); })) << "the thread lives on";
}

TEST_F(CaptureLoopTest, StopWaitsForAStoreInProgress) {
    // With a text on the pasteboard the loop looks without touching the database, so holding the
    // connection stalls nothing but the store of the next new text.
    board().set_text("baseline");
    start();
    settle();
    std::optional<db::Lease> connection(store.history()->pool->acquire());
    board().set_text("slow");
    // The capture thread waits for the connection to store the new text.
    ASSERT_TRUE(test::poll_until([&] { return store.history()->pool->waiters() == 1; }));

    std::atomic<bool> stopped{false};
    std::atomic<pid_t> stopper_id{0};
    std::thread stopper([&] {
        stopper_id = test::this_thread_id();
        monitor->stop();
        stopped = true;
    });
    EXPECT_TRUE(test::poll_until([&] { return stopper_id != 0; }));
    // A join keeps no count: the stopper's one sleep on its way is the join (nothing else holds
    // the monitor's locks), and a stopper that did not wait would run to its end and be gone.
    EXPECT_TRUE(test::wait_until_asleep(stopper_id));
    EXPECT_FALSE(stopped);
    connection.reset();
    stopper.join();

    EXPECT_EQ(store.entries(), std::vector<std::string>{"slow"});
    EXPECT_EQ(sink->count("history-changed"), 1u);
    EXPECT_EQ(monitor->status(), CaptureStatus::running());
    EXPECT_TRUE(test::poll_until([] { return !capture_thread_id(); })) << "the thread lives on";
}

TEST(CaptureLoopEndTest, EndsWhenStoppedBeforeStartOrWhenTheChannelCloses) {
    auto provider = std::make_shared<test::FakePasteboardProvider>();
    const AppHandle app{std::make_shared<StateRegistry>(), nullptr, provider};

    auto stopped_flag = std::make_shared<std::atomic<bool>>(true);
    auto [keep_sender, receiver] = make_wake_channel();
    capture_loop(app, stopped_flag, std::make_shared<SharedCaptureStatus>(), std::move(receiver),
                 1ms);
    EXPECT_EQ(provider->requests(), 0);

    auto channel = std::make_optional(make_wake_channel());
    WakeReceiver orphan = std::move(channel->second);
    channel.reset();
    std::thread loop([&] {
        capture_loop(app, std::make_shared<std::atomic<bool>>(false),
                     std::make_shared<SharedCaptureStatus>(), std::move(orphan), 30s);
    });
    loop.join();
    EXPECT_EQ(provider->requests(), 0);
}

// A capture loop whose application has no History registered, with text on the pasteboard.
void run_loop_without_history() {
    auto provider = std::make_shared<test::FakePasteboardProvider>();
    provider->pasteboard().set_text("never stored");
    auto channel = make_wake_channel();
    capture_loop(AppHandle{std::make_shared<StateRegistry>(), nullptr, provider},
                 std::make_shared<std::atomic<bool>>(false),
                 std::make_shared<SharedCaptureStatus>(), std::move(channel.second), 1ms);
}

TEST(CaptureLoopDeathTest, ALoopWithoutAHistoryStoreIsAProgrammingError) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(run_loop_without_history(), "no history store");
}

}  // namespace
}  // namespace qm
