/*
 * Calls the window, capture and quit commands by name and compares their JSON answers with the
 * calls and events that the fakes recorded. The fixture supplies the window, the clipboard
 * provider and the application.
 */
#include "commands/window_commands.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/command_fixture.hpp"

namespace qm {
namespace {

using namespace std::chrono_literals;
using test::Answer;

class WindowCommandsTest : public test::CommandFixture {};

TEST_F(WindowCommandsTest, HideWindowHidesOnlyTheCallingWindow) {
    EXPECT_TRUE(call("hide_window").resolved_with("null"));
    EXPECT_FALSE(main->visible());
    // Already hidden: still null.
    EXPECT_TRUE(call("hide_window").resolved_with("null"));
    // The second command reached the window too: being hidden already does not skip the call.
    EXPECT_EQ(app.log->calls(), (std::vector<std::string>{"main.hide", "main.hide"}));
    EXPECT_TRUE(app.events->events().empty());

    main->fail({.hide = true});
    EXPECT_TRUE(
        call("hide_window")
            .rejected_with_json(
                R"({"code":"window_error","message":"Could not hide Quillmarch. Try again."})"));
}

TEST_F(WindowCommandsTest, CaptureStatusAndRetry) {
    // Set before the monitor starts, so that its first look at the clipboard fails.
    provider->set_available(false);
    start_monitor(1h);
    EXPECT_TRUE(call("get_capture_status").resolved_with(R"({"state":"starting"})"));

    // The retry makes the capture thread look at once, long before its next tick.
    EXPECT_TRUE(call("retry_capture").resolved_with("null"));
    ASSERT_TRUE(provider->wait_for_requests(1, 5s));
    // A request seen by the provider does not yet mean a published status, so the event is awaited
    // before asking.
    ASSERT_TRUE(app.events->wait_for("capture-status", 1));
    EXPECT_TRUE(call("get_capture_status")
                    .resolved_with(R"({"state":"unavailable","message":"Cannot open the system )"
                                   R"(clipboard. Retrying automatically."})"));

    provider->set_available(true);
    EXPECT_TRUE(call("retry_capture").resolved_with("null"));
    // The count includes the earlier event, so two means that a new one has arrived.
    ASSERT_TRUE(app.events->wait_for("capture-status", 2));
    EXPECT_EQ(app.events->payloads("capture-status").back(), R"({"state":"running"})");
}

TEST_F(WindowCommandsTest, QuitAsksForExitStatusZeroAndAnswers) {
    EXPECT_TRUE(call("quit_app").resolved_with("null"));
    // The fake only records the exit, with its status.
    EXPECT_EQ(app.log->calls(), (std::vector<std::string>{"app.exit 0"}));
}

}  // namespace
}  // namespace qm
