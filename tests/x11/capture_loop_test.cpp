// The capture loop against the real X clipboard: what xclip copies lands in a real store, and what
// the writer stages is not captured again.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "clipboard/capture_monitor.hpp"
#include "clipboard/writer.hpp"
#include "clipboard_probe.hpp"
#include "image/image_codec.hpp"
#include "over_limit_pictures.hpp"
#include "platform/app_handle.hpp"
#include "runtime/block_on.hpp"
#include "store/history.hpp"
#include "store/listing.hpp"
#include "support/counting_pasteboard.hpp"
#include "support/recording_sink.hpp"
#include "support/scoped_runtime.hpp"
#include "support/temp_dir.hpp"
#include "support/x_display.hpp"
#include "x11/pasteboard.hpp"

namespace qm {
namespace {

using namespace std::chrono_literals;

bool copy_with_xclip(std::string_view data, const std::string& target = {}) {
    test::OwnerWatch watch;
    return test::xclip_in(data, target).exit_code == 0 && watch.wait_for_change();
}

// The names of this process's threads.
std::vector<std::string> thread_names() {
    std::vector<std::string> names;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        names.push_back(name);
    }
    return names;
}

std::string png_bytes(std::uint32_t width, std::uint32_t height) {
    RgbaImage image{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
    for (std::size_t i = 0; i < image.pixels.size(); ++i) {
        image.pixels[i] = static_cast<std::uint8_t>((i * 7) % 251);
    }
    auto png = encode_png(image);
    EXPECT_TRUE(png);
    return std::string(png->begin(), png->end());
}

class CaptureLoopX11Test : public ::testing::Test {
  protected:
    void SetUp() override {
        auto opened = rt::block_on(open_history(dir_ / "history.sqlite", runtime_.runtime()));
        ASSERT_TRUE(opened) << opened.error().to_string();
        history_ = *opened;
        registry_->manage(history_);
        clipboard_ = NativeClipboard::create(provider_, runtime_.runtime());
        registry_->manage(clipboard_.own_writes);
    }

    void TearDown() override {
        if (monitor_) {
            monitor_->stop();
        }
        clipboard_.close();
    }

    void start() {
        auto started = CaptureMonitor::start(AppHandle{registry_, sink_, looks_}, 50ms);
        ASSERT_TRUE(started);
        monitor_ = *started;
    }

    // Waits until every look at the clipboard that began before this call has finished: each
    // look begins with one text read, so two further reads mean the look that saw the present
    // content is over. After the start, that look is the first one, which takes the baseline.
    void settle() const {
        const int target = looks_->reads() + 2;
        ASSERT_TRUE(looks_->wait_for_reads(target, 20s)) << "the capture loop stopped looking";
    }

    std::vector<HistoryEntry> entries() {
        auto listed = rt::block_on(list_entries(*history_));
        EXPECT_TRUE(listed);
        return listed ? *listed : std::vector<HistoryEntry>{};
    }

    test::ScopedRuntime runtime_;
    test::TempDir dir_;
    std::shared_ptr<History> history_;
    std::shared_ptr<StateRegistry> registry_ = std::make_shared<StateRegistry>();
    std::shared_ptr<test::RecordingSink> sink_ = std::make_shared<test::RecordingSink>();
    std::shared_ptr<PasteboardProvider> provider_ = std::make_shared<x11::PasteboardProvider>();
    // The capture loop's pasteboards: the same clipboard, with its looks counted.
    std::shared_ptr<test::CountingPasteboardProvider> looks_ =
        std::make_shared<test::CountingPasteboardProvider>(provider_);
    NativeClipboard clipboard_ = NativeClipboard::create(provider_, runtime_.runtime());
    std::shared_ptr<CaptureMonitor> monitor_;
};

TEST_F(CaptureLoopX11Test, StoresWhatXclipCopiesButNotTheContentPresentAtStart) {
    ASSERT_TRUE(copy_with_xclip("already there"));
    start();
    ASSERT_TRUE(sink_->wait_for("capture-status", 1));
    EXPECT_EQ(sink_->payloads("capture-status").front(), R"({"state":"running"})");
    settle();  // the first look has taken the baseline

    ASSERT_TRUE(copy_with_xclip("copied from xclip \xE2\x80\x93 text"));
    ASSERT_TRUE(sink_->wait_for("history-changed", 1));
    ASSERT_TRUE(copy_with_xclip(png_bytes(64, 48), "image/png"));
    ASSERT_TRUE(sink_->wait_for("history-changed", 2));

    const auto listed = entries();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].kind, "image");
    EXPECT_EQ(listed[0].width, 64u);
    EXPECT_EQ(listed[0].height, 48u);
    EXPECT_TRUE(std::filesystem::exists(*listed[0].image_path));
    EXPECT_TRUE(std::filesystem::exists(*listed[0].thumbnail_path));
    EXPECT_EQ(listed[1].text, "copied from xclip \xE2\x80\x93 text");
}

TEST_F(CaptureLoopX11Test, AStagedEntryIsNotCapturedAgainButReachesOtherPrograms) {
    ASSERT_TRUE(copy_with_xclip("first"));  // the baseline
    start();
    ASSERT_TRUE(sink_->wait_for("capture-status", 1));
    settle();  // the first look has taken the baseline
    ASSERT_TRUE(copy_with_xclip("stage me"));
    ASSERT_TRUE(sink_->wait_for("history-changed", 1));
    const auto listed = entries();
    ASSERT_EQ(listed.size(), 1u);

    ASSERT_TRUE(copy_with_xclip("something else"));
    ASSERT_TRUE(sink_->wait_for("history-changed", 2));
    const auto before = entries();
    ASSERT_EQ(before.size(), 2u);

    ASSERT_TRUE(rt::block_on(stage_entries(clipboard_, *history_, {listed[0].id})));
    EXPECT_EQ(test::xclip_out().output, "stage me");
    settle();  // the loop has looked at the staged entry
    EXPECT_EQ(sink_->count("history-changed"), 2u);
    const auto after = entries();
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0].id, before[0].id);  // the staged entry did not move to the top
}

TEST_F(CaptureLoopX11Test, PicturesOverTheCaptureLimitsSetTheImageError) {
    ASSERT_TRUE(copy_with_xclip("baseline"));
    start();
    ASSERT_TRUE(sink_->wait_for("capture-status", 1));
    settle();  // the first look has taken the baseline
    const auto image_error = CaptureStatus::image_error().to_json();
    std::size_t stored = 0;
    for (const auto& picture : test::over_limit_pictures) {
        SCOPED_TRACE(picture.name);
        const auto errors_before =
            std::ranges::count(sink_->payloads("capture-status"), image_error);
        ASSERT_TRUE(copy_with_xclip(picture.png(), "image/png"));
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::ranges::count(sink_->payloads("capture-status"), image_error) ==
                   errors_before &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(20ms);
        }
        EXPECT_EQ(monitor_->status(), CaptureStatus::image_error());
        EXPECT_TRUE(entries().size() == stored);

        // A text stored afterwards sets the status back to running.
        ASSERT_TRUE(copy_with_xclip(std::string("after ") + picture.name));
        ASSERT_TRUE(sink_->wait_for("history-changed", ++stored, 10s));
        EXPECT_EQ(monitor_->status(), CaptureStatus::running());
    }
}

TEST_F(CaptureLoopX11Test, OnlyTheCaptureThreadCarriesTheCaptureName) {
    ASSERT_TRUE(copy_with_xclip("named"));
    start();
    ASSERT_TRUE(sink_->wait_for("capture-status", 1));
    const auto names = thread_names();
    EXPECT_EQ(std::ranges::count(names, "quillmarch-capt"), 1);
    // The pasteboard's event thread, started from the capture thread, has a name of its own.
    EXPECT_EQ(std::ranges::count(names, "quillmarch-x11"), 1);
}

}  // namespace
}  // namespace qm
