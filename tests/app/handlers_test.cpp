/*
 * Feeds window events, shortcut presses, second launches and run events to the application's
 * handlers and checks what they do to a fake window, to the events sent to the page and to
 * standard error. Most tests share a fixture that holds a runtime, a fake application on top of it
 * and one window named "main", which starts hidden. Failures are injected into that window before
 * the handler is called, so each test sees which failures are reported and which are dropped. The
 * last test runs a real capture thread and needs the exit event to end it.
 */
#include "app/handlers.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "clipboard/capture_monitor.hpp"
#include "clipboard/writer.hpp"
#include "commands/window_frame.hpp"
#include "runtime/runtime.hpp"
#include "support/fake_application.hpp"
#include "support/fake_pasteboard.hpp"
#include "support/thread_waits.hpp"

namespace qm {
namespace {

using namespace std::chrono_literals;
using test::FakeApplication;
using test::FakeWindow;

// The payload is compared as text, so key order and spacing count as well as the words.
constexpr std::string_view activate_failed_json =
    R"({"code":"window_error","message":"Could not activate Quillmarch. Try again."})";

class HandlersTest : public ::testing::Test {
  protected:
    HandlersTest() {
        app_.manage(std::make_shared<WindowFrame>(460, 520));
        window_ = app_.add_window("main");
    }
    // The body runs before the members are destroyed, so the runtime is shut down while the
    // application and window still exist.
    ~HandlersTest() override { runtime_.shutdown(); }

    // Must stay above app_, whose initializer takes this runtime; members are built in declaration
    // order.
    rt::Runtime runtime_{2, 2};
    FakeApplication app_{runtime_};
    std::shared_ptr<FakeWindow> window_;
};

TEST_F(HandlersTest, ACloseRequestIsPreventedAndHidesTheWindow) {
    window_->set_visible(true);
    shell::WindowEvent close(shell::WindowEvent::Kind::close_requested);
    hide_on_close(*window_, close);
    EXPECT_TRUE(close.close_prevented());
    EXPECT_FALSE(window_->visible());

    // A failed hide is dropped; the close stays prevented.
    window_->set_visible(true);
    window_->fail({.hide = true});
    shell::WindowEvent again(shell::WindowEvent::Kind::close_requested);
    hide_on_close(*window_, again);
    EXPECT_TRUE(again.close_prevented());
}

TEST_F(HandlersTest, OtherWindowEventsChangeNothing) {
    for (const auto kind : {shell::WindowEvent::Kind::focused, shell::WindowEvent::Kind::unfocused,
                            shell::WindowEvent::Kind::destroyed}) {
        SCOPED_TRACE(static_cast<int>(kind));
        shell::WindowEvent event(kind);
        hide_on_close(*window_, event);
        EXPECT_FALSE(event.close_prevented());
    }
    // The log spans all three rounds, so a window call caused by any of the kinds would show up
    // here.
    EXPECT_TRUE(app_.log->calls().empty());
}

TEST_F(HandlersTest, TheShortcutTogglesOnPressOnly) {
    on_toggle_shortcut(app_, {"Super+Shift+V", ShortcutState::pressed});
    EXPECT_TRUE(window_->visible());
    on_toggle_shortcut(app_, {"Super+Shift+V", ShortcutState::released});
    EXPECT_TRUE(window_->visible());
    // The window goes from hidden to shown on the first press, stays shown on the release and is
    // hidden by this second press. A handler that also acted on the release would leave it shown
    // here.
    on_toggle_shortcut(app_, {"Super+Shift+V", ShortcutState::pressed});
    EXPECT_FALSE(window_->visible());
}

TEST_F(HandlersTest, AFailedToggleFromTheShortcutIsSilent) {
    window_->fail({.show = true});
    testing::internal::CaptureStderr();
    on_toggle_shortcut(app_, {"Super+Shift+V", ShortcutState::pressed});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // Neither channel hears of it, unlike a failed toggle from a second launch, which uses both.
    EXPECT_TRUE(app_.events->events().empty());
}

TEST_F(HandlersTest, ASecondLaunchTogglesUnlessItIsALoginLaunch) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        bool toggles;
    };
    // The argument must match as a whole, so "--background-ish" still toggles. It counts in any
    // position, the program path included, as the last case shows.
    const std::vector<Case> cases = {
        {"no arguments", {"/usr/bin/quillmarch"}, true},
        {"other arguments", {"/usr/bin/quillmarch", "--automation", "file.txt"}, true},
        {"a longer argument", {"/usr/bin/quillmarch", "--background-ish"}, true},
        {"login launch", {"/usr/bin/quillmarch", "--background"}, false},
        {"as the program path", {"--background"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting each round hidden makes "visible afterwards" mean the same as "was toggled".
        window_->set_visible(false);
        second_instance(app_, {c.arguments, "/home/someone"});
        EXPECT_EQ(window_->visible(), c.toggles);
    }
}

TEST_F(HandlersTest, AFailedToggleFromASecondLaunchIsToldToThePageAndOnStandardError) {
    window_->fail({.show = true});
    testing::internal::CaptureStderr();
    second_instance(app_, {{"quillmarch"}, "/"});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Quillmarch could not toggle its window.\n");
    EXPECT_EQ(app_.events->payloads("native-error"),
              std::vector<std::string>{std::string(activate_failed_json)});
}

// Uses its own application without a window, since the fixture always adds one. The page gets a
// different code than for a refused show, while the line on standard error is the same.
TEST(SecondInstance, AMissingWindowIsToldAsNotFound) {
    rt::Runtime runtime(1, 1);
    FakeApplication app(runtime);
    testing::internal::CaptureStderr();
    second_instance(app, {{"quillmarch"}, "/"});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Quillmarch could not toggle its window.\n");
    EXPECT_EQ(app.events->payloads("native-error"),
              std::vector<std::string>{
                  R"({"code":"not_found","message":"History item no longer exists"})"});
    runtime.shutdown();
}

TEST_F(HandlersTest, TheExitEventStopsTheCaptureThreadAndLetsGoOfThePasteboard) {
    // Without a pasteboard the capture thread asks for one at every tick, which shows it running.
    auto provider = std::make_shared<test::FakePasteboardProvider>();
    provider->set_available(false);
    AppHandle handle = app_.handle();
    handle.pasteboards = provider;
    auto clipboard = std::make_shared<NativeClipboard>(NativeClipboard::create(provider, runtime_));
    {
        // The mutex guards the handle. A pasteboard is put in so that the exit has one to let go
        // of, and the block ends the lock because the same mutex is locked again below.
        std::lock_guard lock(clipboard->pasteboard->mutex);
        clipboard->pasteboard->handle = std::make_shared<test::FakePasteboard>();
    }
    app_.manage(clipboard);
    auto monitor = CaptureMonitor::start(handle, 5ms);
    ASSERT_TRUE(monitor);
    // The handler is given only the application, so the monitor must be managed there for the exit
    // event to reach it.
    app_.manage(*monitor);

    // Run events before the end change nothing: the capture thread keeps looking.
    for (const auto kind : {shell::RunEvent::Kind::ready, shell::RunEvent::Kind::exit_requested}) {
        on_run_event(app_, shell::RunEvent{kind, 0});
    }
    // One more request could come from a tick already under way when the events arrived; a second
    // one shows that the thread went on. With 7 requests so far it waits for the ninth.
    ASSERT_TRUE(provider->wait_for_requests(provider->requests() + 2, 5s));
    {
        std::lock_guard lock(clipboard->pasteboard->mutex);
        EXPECT_TRUE(clipboard->pasteboard->handle);
    }

    const auto capture_thread = [] {
        // Linux keeps at most 15 characters of a thread's name, so the full name would not be
        // found.
        return test::thread_named(capture_thread_name.substr(0, 15));
    };
    // Without this check, a thread that was never found would pass for one that has ended.
    ASSERT_TRUE(capture_thread());

    on_run_event(app_, shell::RunEvent{shell::RunEvent::Kind::exit, 0});
    EXPECT_TRUE(test::poll_until([&] { return !capture_thread(); }))
        << "the capture thread lives on";
    std::lock_guard lock(clipboard->pasteboard->mutex);
    EXPECT_FALSE(clipboard->pasteboard->handle);
}

}  // namespace
}  // namespace qm
