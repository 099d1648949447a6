/*
 * Checks the capture status as the front end sees it: the JSON form of each state, and the
 * "capture-status" events sent when the shared status changes. set_capture_status compares the new
 * value with the one in SharedCaptureStatus, stores it, and emits its JSON through the AppHandle's
 * sink when the two differ. The recording sink lets the tests compare the payloads in order.
 */
#include "clipboard/capture_status.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "platform/app_handle.hpp"
#include "support/recording_sink.hpp"

namespace qm {
namespace {

TEST(CaptureStatusTest, JsonCarriesTheMessageOnlyForUnavailableAndError) {
    struct Case {
        CaptureStatus status;
        const char* json;
    };
    for (
        const auto& [status, json] : {
            Case{CaptureStatus::starting(), R"({"state":"starting"})"},
            Case{CaptureStatus::running(), R"({"state":"running"})"},
            Case{CaptureStatus::stopped(), R"({"state":"stopped"})"},
            Case{
                CaptureStatus::unavailable(),
                R"({"state":"unavailable","message":"Cannot open the system clipboard. Retrying automatically."})"},
            Case{CaptureStatus::text_error(),
                 R"({"state":"error","message":"Could not save clipboard text. Check storage."})"},
            Case{
                CaptureStatus::image_error(),
                R"({"state":"error","message":"Could not save image. Check image limits and storage."})"},
        }) {
        // Both error cases share the state "error", so the trace shows the whole JSON to tell
        // which one failed.
        SCOPED_TRACE(json);
        EXPECT_EQ(status.to_json(), json);
    }
}

TEST(CaptureStatusTest, AnnouncesOnlyChanges) {
    auto sink = std::make_shared<test::RecordingSink>();
    const AppHandle app{std::make_shared<StateRegistry>(), sink, nullptr};
    SharedCaptureStatus shared;

    set_capture_status(app, shared, CaptureStatus::starting());  // unchanged: no event
    set_capture_status(app, shared, CaptureStatus::unavailable());
    set_capture_status(app, shared, CaptureStatus::unavailable());
    set_capture_status(app, shared, CaptureStatus::running());
    // The two errors differ only in their message, yet going from one to the other counts as a
    // change: seven calls here give four events.
    set_capture_status(app, shared, CaptureStatus::text_error());
    set_capture_status(app, shared, CaptureStatus::text_error());
    set_capture_status(app, shared, CaptureStatus::image_error());

    EXPECT_EQ(shared.status, CaptureStatus::image_error());
    const std::vector<std::string> expected{
        CaptureStatus::unavailable().to_json(), CaptureStatus::running().to_json(),
        CaptureStatus::text_error().to_json(), CaptureStatus::image_error().to_json()};
    EXPECT_EQ(sink->payloads("capture-status"), expected);
    // The total over all event names equals the expected count, so nothing was emitted under
    // another name.
    EXPECT_EQ(sink->events().size(), expected.size());
}

TEST(CaptureStatusTest, WorksWithoutAnEventSink) {
    // A null sink must not stop the status from being stored.
    const AppHandle app{std::make_shared<StateRegistry>(), nullptr, nullptr};
    SharedCaptureStatus shared;
    set_capture_status(app, shared, CaptureStatus::running());
    EXPECT_EQ(shared.status, CaptureStatus::running());
}

}  // namespace
}  // namespace qm
