// Idle cost of clipboard capture, against a private Xvfb with xclip as the clipboard's owner.
//
// BM_CaptureIdle runs the real capture thread (X11 pasteboard, a store in a temporary folder, the
// 350 ms period) with one unchanged content on the clipboard and reports the CPU of the whole
// process over QM_IDLE_SECONDS (30 by default) as a share of one core, the X server's share beside
// it. BM_CaptureLatency copies short texts while the thread runs and reports the median time from
// the end of the copy to the row being stored.
//
// BM_ReadUnchanged* measure one read of the pasteboard on its own (the calling thread and the
// handle's event thread), reported as a share of one core at one read every 350 ms.

#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../tests/support/recording_sink.hpp"
#include "../tests/support/temp_dir.hpp"
#include "../tests/support/x_display.hpp"
#include "clipboard/capture_monitor.hpp"
#include "image/image_codec.hpp"
#include "platform/app_handle.hpp"
#include "runtime/block_on.hpp"
#include "runtime/runtime.hpp"
#include "store/history.hpp"
#include "x11/error_handlers.hpp"
#include "x11/pasteboard.hpp"

namespace {

constexpr double tick_seconds = 0.350;

double process_cpu_seconds() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// User plus system time of another process, from /proc.
double other_process_cpu_seconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    if (close == std::string::npos) {
        return 0;
    }
    std::istringstream fields(line.substr(close + 2));
    std::string field;
    unsigned long long utime = 0;
    unsigned long long stime = 0;
    for (int index = 3; fields >> field; ++index) {
        if (index == 14) {
            utime = std::stoull(field);
        } else if (index == 15) {
            stime = std::stoull(field);
            break;
        }
    }
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

template <class Read>
void measure_reads(benchmark::State& state, const qm::test::XvfbServer& server, Read read) {
    const double cpu_before = process_cpu_seconds();
    const double server_before = other_process_cpu_seconds(server.pid());
    for (auto _ : state) {
        if (!read()) {
            state.SkipWithError("the read did not return the clipboard content");
            return;
        }
    }
    const auto iterations = static_cast<double>(state.iterations());
    const double cpu_per_tick = (process_cpu_seconds() - cpu_before) / iterations;
    const double server_per_tick =
        (other_process_cpu_seconds(server.pid()) - server_before) / iterations;
    state.counters["cpu_ms_per_tick"] = cpu_per_tick * 1000.0;
    state.counters["core_percent_at_350ms"] = cpu_per_tick / tick_seconds * 100.0;
    state.counters["xserver_ms_per_tick"] = server_per_tick * 1000.0;
}

std::shared_ptr<qm::Pasteboard> open_on(const qm::test::XvfbServer& server) {
    ::setenv("DISPLAY", server.display().c_str(), 1);
    qm::x11::install_error_handlers();
    qm::x11::PasteboardProvider provider(server.display());
    return provider.general_pasteboard();
}

std::string text_of_size(std::size_t size) {
    std::string text;
    while (text.size() < size) {
        text += "clipboard line " + std::to_string(text.size()) + "\n";
    }
    text.resize(size);
    return text;
}

std::string png_of(const qm::RgbaImage& image) {
    auto png = qm::encode_png(image);
    return png ? std::string(png->begin(), png->end()) : std::string();
}

// A screenshot-like picture: flat areas with some detail.
std::string screenshot_png(std::uint32_t width, std::uint32_t height) {
    qm::RgbaImage image{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            auto* pixel = &image.pixels[(std::size_t{y} * width + x) * 4];
            const bool detail = (x / 64 + y / 32) % 5 == 0;
            pixel[0] = static_cast<std::uint8_t>(detail ? x * 13 + y : 240);
            pixel[1] = static_cast<std::uint8_t>(detail ? y * 7 : 240);
            pixel[2] = static_cast<std::uint8_t>(detail ? x ^ y : 245);
            pixel[3] = 255;
        }
    }
    return png_of(image);
}

// A photo's worst case for the encoder: opaque random noise.
std::string noise_png(std::uint32_t width, std::uint32_t height) {
    qm::RgbaImage image{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
    std::mt19937 random(42);
    for (std::size_t i = 0; i < image.pixels.size(); ++i) {
        image.pixels[i] = i % 4 == 3 ? 255 : static_cast<std::uint8_t>(random());
    }
    return png_of(image);
}

void BM_ReadUnchangedClipboardText(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    qm::test::XvfbServer server;
    auto pasteboard = open_on(server);
    const std::string text = text_of_size(size);
    if (pasteboard == nullptr || qm::test::xclip_in(text).exit_code != 0) {
        state.SkipWithError("no clipboard to read");
        return;
    }
    // xclip's background process may take the selection a moment after the command ended.
    for (int attempt = 0; attempt < 500; ++attempt) {
        auto first = pasteboard->read_text();
        if (first && **first == text) {
            break;
        }
    }
    measure_reads(state, server, [&] {
        auto read = pasteboard->read_text();
        benchmark::DoNotOptimize(read);
        return read && (*read)->size() == size;
    });
}

void BM_ReadUnchangedClipboardImage(benchmark::State& state) {
    const auto width = static_cast<std::uint32_t>(state.range(0));
    const auto height = static_cast<std::uint32_t>(state.range(1));
    qm::test::XvfbServer server;
    auto pasteboard = open_on(server);
    const std::string png = screenshot_png(width, height);
    if (pasteboard == nullptr || png.empty() ||
        qm::test::xclip_in(png, "image/png").exit_code != 0) {
        state.SkipWithError("no clipboard to read");
        return;
    }
    for (int attempt = 0; attempt < 500; ++attempt) {
        if (pasteboard->read_image()) {
            break;
        }
    }
    measure_reads(state, server, [&] {
        auto read = pasteboard->read_image();
        benchmark::DoNotOptimize(read);
        return read && (*read)->width == width;
    });
}

// What BM_CaptureIdle leaves on the clipboard.
enum class IdleContent { short_text, text_1mib, text_8mib, noise_1920x1080, screenshot_3840x2160 };

struct ClipboardData {
    std::string bytes;
    std::string target;  // empty: text
};

ClipboardData idle_content(IdleContent content) {
    switch (content) {
        case IdleContent::short_text:
            return {"a short clipboard text", {}};
        case IdleContent::text_1mib:
            return {text_of_size(1024 * 1024), {}};
        case IdleContent::text_8mib:
            return {text_of_size(8 * 1024 * 1024), {}};
        case IdleContent::noise_1920x1080:
            return {noise_png(1920, 1080), "image/png"};
        case IdleContent::screenshot_3840x2160:
            return {screenshot_png(3840, 2160), "image/png"};
    }
    return {};
}

double idle_seconds() {
    const char* configured = std::getenv("QM_IDLE_SECONDS");
    return configured != nullptr ? std::max(1.0, std::atof(configured)) : 30.0;
}

// The capture thread against a private Xvfb with a store in a temporary folder, as the program
// runs it.
class CaptureRig {
  public:
    CaptureRig() {
        ::setenv("DISPLAY", server_.display().c_str(), 1);
        auto opened = qm::rt::block_on(qm::open_history(dir_ / "history.sqlite", runtime_));
        if (opened) {
            registry_->manage(*opened);
        }
    }
    ~CaptureRig() {
        if (monitor_) {
            monitor_->stop();
        }
        registry_.reset();
        runtime_.shutdown();
    }

    bool start() {
        if (registry_->try_get<qm::History>() == nullptr) {
            return false;
        }
        qm::x11::install_error_handlers();
        auto provider = std::make_shared<qm::x11::PasteboardProvider>(server_.display());
        auto started = qm::CaptureMonitor::start(qm::AppHandle{registry_, sink_, provider});
        if (!started) {
            return false;
        }
        monitor_ = *started;
        return sink_->wait_for("capture-status", 1) &&
               monitor_->status() == qm::CaptureStatus::running();
    }

    const qm::test::XvfbServer& server() const { return server_; }
    const qm::test::RecordingSink& sink() const { return *sink_; }

  private:
    qm::rt::Runtime runtime_{2, 2};  // outlives the store, whose image work it runs
    qm::test::XvfbServer server_;
    qm::test::TempDir dir_;
    std::shared_ptr<qm::StateRegistry> registry_ = std::make_shared<qm::StateRegistry>();
    std::shared_ptr<qm::test::RecordingSink> sink_ = std::make_shared<qm::test::RecordingSink>();
    std::shared_ptr<qm::CaptureMonitor> monitor_;
};

void BM_CaptureIdle(benchmark::State& state, IdleContent content) {
    const ClipboardData data = idle_content(content);
    for (auto _ : state) {
        CaptureRig rig;
        // Copied before the thread starts: the content is its baseline and stays on the
        // clipboard, unchanged, for the whole measurement.
        if (data.bytes.empty() || qm::test::xclip_in(data.bytes, data.target).exit_code != 0 ||
            !rig.start()) {
            state.SkipWithError("the capture thread did not start on the clipboard content");
            return;
        }
        // A few ticks for the first full read (and decode) of the content.
        std::this_thread::sleep_for(std::chrono::seconds(3));
        const double seconds = idle_seconds();
        const double cpu_before = process_cpu_seconds();
        const double server_before = other_process_cpu_seconds(rig.server().pid());
        const auto wall_before = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
        state.counters["process_core_percent"] =
            (process_cpu_seconds() - cpu_before) / wall * 100.0;
        state.counters["xserver_core_percent"] =
            (other_process_cpu_seconds(rig.server().pid()) - server_before) / wall * 100.0;
        state.counters["stored_rows"] = static_cast<double>(rig.sink().count("history-changed"));
    }
}

void BM_CaptureLatency(benchmark::State& state) {
    constexpr int copies = 25;
    std::mt19937 random(7);
    std::uniform_int_distribution<int> pause_ms(100, 450);
    for (auto _ : state) {
        CaptureRig rig;
        if (qm::test::xclip_in("baseline").exit_code != 0 || !rig.start()) {
            state.SkipWithError("the capture thread did not start");
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the baseline is taken
        std::vector<double> latencies;
        for (int copy = 0; copy < copies; ++copy) {
            // The copy is done when xclip returns (its background process then owns the
            // clipboard); starting xclip itself takes tens of milliseconds and is not counted.
            const bool copied_ok =
                qm::test::xclip_in("copied text " + std::to_string(copy)).exit_code == 0;
            const auto copied = std::chrono::steady_clock::now();
            if (!copied_ok ||
                !rig.sink().wait_for("history-changed", static_cast<std::size_t>(copy) + 1)) {
                state.SkipWithError("a copy was not stored");
                return;
            }
            latencies.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - copied)
                    .count());
            // Random pauses, so that the copies land at different points of the 350 ms period.
            std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms(random)));
        }
        std::sort(latencies.begin(), latencies.end());
        state.counters["median_copy_to_row_ms"] = latencies[latencies.size() / 2];
        state.counters["max_copy_to_row_ms"] = latencies.back();
    }
}

}  // namespace

BENCHMARK(BM_ReadUnchangedClipboardText)
    ->Arg(1024 * 1024)
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadUnchangedClipboardImage)
    ->Args({1920, 1080})
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CaptureIdle, short_text, IdleContent::short_text)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_CaptureIdle, text_1mib, IdleContent::text_1mib)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_CaptureIdle, text_8mib, IdleContent::text_8mib)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_CaptureIdle, noise_1920x1080, IdleContent::noise_1920x1080)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_CaptureIdle, screenshot_3840x2160, IdleContent::screenshot_3840x2160)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_CaptureLatency)->Iterations(1)->Unit(benchmark::kSecond);
