// The window "main" and the event loop: requests from the main thread and from others against the
// real GTK window, window events, run events and the exit status.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>
#include <utility>

#include "support/scoped_runtime.hpp"
#include "support/shell_harness.hpp"

namespace qm {
namespace {

using Kind = shell::RunEvent::Kind;

std::pair<int, int> size_of(shell::ShellWindow& window) {
    int width = 0;
    int height = 0;
    gtk_window_get_size(window.gtk_window(), &width, &height);
    return {width, height};
}

class WindowAndLoopTest : public ::testing::Test {
  protected:
    // Waits until the window has the size (GTK applies a resize once the server confirms it).
    bool wait_for_size(int width, int height) {
        return test::ShellHarness::pump_until(
            [&] {
                return size_of(shell_.main_window()) == std::pair{width, height};
            },
            std::chrono::seconds(5));
    }

    test::ScopedRuntime runtime_;
    test::ShellHarness shell_{runtime_.runtime()};
};

TEST_F(WindowAndLoopTest, TheMainWindowIsCreatedHiddenWithTheConfiguredSettings) {
    shell_.run([&] {
        auto window = shell_.app().window("main");
        ASSERT_NE(window, nullptr);
        EXPECT_TRUE(window->has_web_view());
        EXPECT_EQ(window->is_visible(), false);
        EXPECT_EQ(shell_.app().window("other"), nullptr);
        GtkWindow* gtk = shell_.main_window().gtk_window();
        EXPECT_STREQ(gtk_window_get_title(gtk), "Quillmarch");
        EXPECT_TRUE(gtk_window_get_skip_taskbar_hint(gtk));
        EXPECT_TRUE(gtk_window_get_resizable(gtk));
        EXPECT_TRUE(gtk_window_get_decorated(gtk));
        EXPECT_NE(gtk_window_get_icon(gtk), nullptr);
        ASSERT_TRUE(window->show());
        EXPECT_TRUE(wait_for_size(460, 520));
    });
}

TEST_F(WindowAndLoopTest, RequestsFromTheMainThreadAndFromOthers) {
    shell_.run([&] {
        auto window = shell_.app().window("main");
        ASSERT_TRUE(window->show());
        EXPECT_EQ(window->is_visible(), true);
        ASSERT_TRUE(window->hide());
        EXPECT_EQ(window->is_visible(), false);

        // From another thread a request is posted; only the visibility query waits, and the main
        // thread must be serving the loop for it to be answered.
        std::optional<std::expected<bool, WindowError>> seen;
        std::jthread other([&] {
            EXPECT_TRUE(window->show());
            EXPECT_TRUE(window->set_size(600, 500));
            seen = window->is_visible();
        });
        ASSERT_TRUE(test::ShellHarness::pump_until([&] { return seen.has_value(); }));
        other.join();
        EXPECT_EQ(*seen, true);
        EXPECT_TRUE(wait_for_size(600, 500));

        // The minimum size holds against a smaller request.
        ASSERT_TRUE(window->set_size(100, 120));
        EXPECT_TRUE(wait_for_size(360, 360));
        EXPECT_FALSE(window->set_size(0, 400));
        EXPECT_FALSE(window->set_size(std::nan(""), 400));

        EXPECT_TRUE(window->set_focus(no_event_time));
        EXPECT_TRUE(window->unmaximize());
        EXPECT_TRUE(shell_.app().hide());
    });
}

TEST_F(WindowAndLoopTest, AnExitFromAnotherThreadEndsTheLoopWithItsStatus) {
    std::shared_ptr<Window> kept;
    const int status = shell_.run(
        [&] {
            kept = shell_.app().window("main");
            std::jthread([&] { shell_.app().exit(7); }).join();
        },
        /*exit_after=*/false);
    EXPECT_EQ(status, 7);
    ASSERT_EQ(shell_.run_events().size(), 3u);
    EXPECT_EQ(shell_.run_events()[0].kind, Kind::ready);
    EXPECT_EQ(shell_.run_events()[1].kind, Kind::exit_requested);
    EXPECT_EQ(shell_.run_events()[1].exit_status, 7);
    EXPECT_EQ(shell_.run_events()[2].kind, Kind::exit);
    EXPECT_EQ(shell_.run_events()[2].exit_status, 7);
    // After the loop every request fails instead of waiting for a loop that is gone.
    ASSERT_NE(kept, nullptr);
    EXPECT_FALSE(kept->is_visible());
    EXPECT_FALSE(kept->show());
    std::jthread([&] { EXPECT_FALSE(kept->is_visible()); }).join();
}

TEST_F(WindowAndLoopTest, ACloseRequestThatIsPreventedKeepsTheWindow) {
    std::vector<shell::WindowEvent::Kind> events;
    shell_.builder().on_window_event([&](Window& window, shell::WindowEvent& event) {
        events.push_back(event.kind());
        if (event.kind() == shell::WindowEvent::Kind::close_requested) {
            event.prevent_close();
            (void)window.hide();
        }
    });
    shell_.run([&] {
        auto window = shell_.app().window("main");
        ASSERT_TRUE(window->show());
        gtk_window_close(shell_.main_window().gtk_window());
        // The request is answered in the same dispatch that reports it.
        ASSERT_TRUE(test::ShellHarness::pump_until([&] {
            return std::ranges::count(events, shell::WindowEvent::Kind::close_requested) > 0;
        }));
        EXPECT_FALSE(shell_.main_window().destroyed());
        EXPECT_EQ(window->is_visible(), false);
    });
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(std::count(events.begin(), events.end(), shell::WindowEvent::Kind::close_requested),
              1);
}

TEST_F(WindowAndLoopTest, ClosingTheLastWindowEndsTheApplication) {
    const int status = shell_.run(
        [&] {
            ASSERT_TRUE(shell_.app().window("main")->show());
            gtk_window_close(shell_.main_window().gtk_window());
        },
        /*exit_after=*/false);
    EXPECT_EQ(status, 0);
    ASSERT_FALSE(shell_.run_events().empty());
    EXPECT_EQ(shell_.run_events().back().kind, Kind::exit);
}

TEST_F(WindowAndLoopTest, MainThreadPostingRunsInOrder) {
    shell_.run([&] {
        std::vector<int> order;
        std::jthread([&] {
            for (int i = 0; i < 100; ++i) {
                shell_.app().run_on_main_thread([&order, i] {
                    EXPECT_TRUE(g_main_context_is_owner(nullptr));
                    order.push_back(i);
                });
            }
        }).join();
        shell_.app().run_on_main_thread([&order] { order.push_back(-1); });  // runs at once
        ASSERT_TRUE(test::ShellHarness::pump_until([&] { return order.size() == 101; }));
        EXPECT_EQ(order.front(), -1);
        for (int i = 0; i < 100; ++i) {
            EXPECT_EQ(order[static_cast<std::size_t>(i) + 1], i);
        }
    });
}

// Records the thread that destroys it.
class ThreadProbe {
  public:
    explicit ThreadProbe(std::thread::id* destroyed_on) : destroyed_on_(destroyed_on) {}
    ThreadProbe(ThreadProbe&& other) noexcept
        : destroyed_on_(std::exchange(other.destroyed_on_, nullptr)) {}
    ThreadProbe& operator=(ThreadProbe&&) = delete;
    ~ThreadProbe() {
        if (destroyed_on_ != nullptr) {
            *destroyed_on_ = std::this_thread::get_id();
        }
    }

  private:
    std::thread::id* destroyed_on_;
};

// A task that a worker posts once the loop has ended is refused; what it holds (here the last
// reference of the window) is released on the main thread when the application goes, after the
// runtime has shut down, never on the worker.
TEST_F(WindowAndLoopTest, WhatIsPostedAfterTheLoopEndedIsReleasedOnTheMainThread) {
    std::atomic<bool> loop_ended = false;
    std::thread::id probe_destroyed_on;
    std::thread::id window_finalized_on;
    shell_.run([&] {
        auto window = shell_.app().window("main");
        g_object_set_data_full(G_OBJECT(shell_.main_window().gtk_window()), "test-probe",
                               &window_finalized_on, [](gpointer data) {
                                   *static_cast<std::thread::id*>(data) =
                                       std::this_thread::get_id();
                               });
        runtime_.runtime().workers().post("window", [&, window = std::move(window)]() mutable {
            loop_ended.wait(false);
            shell_.app().run_on_main_thread(
                [window = std::move(window), probe = ThreadProbe(&probe_destroyed_on)] {});
        });
    });
    loop_ended = true;
    loop_ended.notify_all();
    runtime_.runtime().shutdown();
    EXPECT_EQ(probe_destroyed_on, std::thread::id());
    EXPECT_EQ(window_finalized_on, std::thread::id());
    shell_.destroy_application();
    EXPECT_EQ(probe_destroyed_on, std::this_thread::get_id());
    EXPECT_EQ(window_finalized_on, std::this_thread::get_id());
}

}  // namespace
}  // namespace qm

namespace qm {
namespace {

TEST(AutomationTest, OnlyTheAutomationModeLetsADriverControlTheView) {
    for (const bool automation : {false, true}) {
        SCOPED_TRACE(automation);
        test::ScopedRuntime runtime;
        test::ShellHarness shell(runtime.runtime());
        if (automation) {
            shell.builder().automation("quillmarch");
        }
        shell.run([&] {
            EXPECT_EQ(webkit_web_view_is_controlled_by_automation(shell.view()) == TRUE,
                      automation);
            EXPECT_EQ(webkit_web_context_is_automation_allowed(
                          webkit_web_view_get_context(shell.view())) == TRUE,
                      automation);
        });
    }
}

}  // namespace
}  // namespace qm
