#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "clipboard/capture_monitor.hpp"
#include "clipboard/writer.hpp"
#include "commands/dispatcher.hpp"
#include "commands/joined_listing.hpp"
#include "commands/window_frame.hpp"
#include "store/history.hpp"
#include "store/retention.hpp"
#include "store/settings.hpp"
#include "support/capture_store.hpp"
#include "support/fake_application.hpp"
#include "support/fake_pasteboard.hpp"
#include "support/recording_responder.hpp"

namespace qm::test {

// A real store in a temporary folder behind a fake application that has every shared state the
// commands take (history and its listings, window frame, pasteboard writer) and a window "main";
// calls go through the dispatcher and are answered into a RecordingResponder.
class CommandFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(store.history(), nullptr);
        app.manage(store.history());
        app.manage(std::make_shared<ListingJoins>());
        app.manage(frame);
        app.manage(std::make_shared<NativeClipboard>(clipboard));
        app.set_pasteboards(provider);
        main = app.add_window("main");
        main->set_visible(true);
    }
    // Every task has finished or been dropped before the application and the store go. The
    // capture thread ends first: a task waiting for a lock that it holds resumes on a worker.
    void TearDown() override {
        if (monitor) {
            monitor->stop();
        }
        store.runtime().shutdown();
    }

    // Starts the capture thread on the fake pasteboard and registers it; its first look comes
    // one `period` later.
    void start_monitor(std::chrono::nanoseconds period) {
        auto started = CaptureMonitor::start(app.handle(), period);
        ASSERT_TRUE(started.has_value()) << started.error().message();
        monitor = *started;
        app.manage(monitor);
    }

    const History& history() const { return *store.history(); }
    FakePasteboard& board() const { return provider->pasteboard(); }

    // Hands the call to the dispatcher and answers where its answer will land; a name that is not
    // handled fails the test.
    std::shared_ptr<AnswerSlot> send(const std::string& name, const std::string& arguments = "{}",
                                     std::shared_ptr<Window> window = nullptr) {
        auto slot = std::make_shared<AnswerSlot>();
        CommandCall call{name, arguments, window ? std::move(window) : main,
                         std::make_unique<RecordingResponder>(slot)};
        EXPECT_TRUE(dispatch_command(app, call)) << name;
        return slot;
    }

    // Dispatches and waits for the answer.
    Answer call(const std::string& name, const std::string& arguments = "{}") {
        const auto answer = send(name, arguments)->wait();
        if (!answer) {
            ADD_FAILURE() << name << " " << arguments << " was not answered";
            return {};
        }
        return *answer;
    }

    // What a refused call must leave alone: the entries, their marks, the settings and retention.
    std::string store_snapshot() const {
        std::string out;
        for (const auto& text : store.entries()) {
            out += text + "\n";
        }
        out += "marked " + std::to_string(marked()) + "\n";
        out += load_settings(history()).value_or(Settings{}).to_json() + "\n";
        out += load_retention(history()).value_or(Retention{}).to_json();
        return out;
    }

    // How many entries carry a last-used time.
    std::int64_t marked() const {
        auto lease = history().pool->acquire();
        auto marks = lease->prepare(
            "SELECT COUNT(*) AS value FROM clipboard_items WHERE last_used_at IS NOT NULL");
        if (!marks || !marks->step().value_or(false)) {
            ADD_FAILURE() << "cannot count the marked entries";
            return -1;
        }
        return marks->column("value").as_int64();
    }

    CaptureStore store;  // with the runtime that the application hands out
    FakeApplication app{store.runtime()};
    std::shared_ptr<FakePasteboardProvider> provider = std::make_shared<FakePasteboardProvider>();
    NativeClipboard clipboard = NativeClipboard::create(provider, store.runtime());
    std::shared_ptr<WindowFrame> frame = std::make_shared<WindowFrame>(460, 520);
    std::shared_ptr<FakeWindow> main;
    std::shared_ptr<CaptureMonitor> monitor;
};

}  // namespace qm::test
