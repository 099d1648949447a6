// Idle cost of clipboard capture: the capture thread reads the clipboard every 350 ms, so with
// unchanged content on the clipboard every tick is one full read of it. This measures the CPU the
// reading process spends per read (its calling thread and the handle's event thread) against a
// private Xvfb, with xclip as the owner, and reports it as a share of one core at one read every
// 350 ms. The X server's own CPU per read is reported beside it.

#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../tests/support/x_display.hpp"
#include "image/image_codec.hpp"
#include "shell/x11_pasteboard.hpp"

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
    qm::X11PasteboardProvider provider(server.display());
    return provider.general_pasteboard();
}

void BM_ReadUnchangedClipboardText(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    qm::test::XvfbServer server;
    auto pasteboard = open_on(server);
    std::string text;
    while (text.size() < size) {
        text += "clipboard line " + std::to_string(text.size()) + "\n";
    }
    text.resize(size);
    if (pasteboard == nullptr || qm::test::xclip_in(text).exit_code != 0) {
        state.SkipWithError("no clipboard to read");
        return;
    }
    // xclip's background process may take the selection a moment after the command ended.
    for (int attempt = 0; attempt < 500; ++attempt) {
        auto first = pasteboard->read_text();
        if (first && *first == text) {
            break;
        }
    }
    measure_reads(state, server, [&] {
        auto read = pasteboard->read_text();
        benchmark::DoNotOptimize(read);
        return read && read->size() == size;
    });
}

void BM_ReadUnchangedClipboardImage(benchmark::State& state) {
    const auto width = static_cast<std::uint32_t>(state.range(0));
    const auto height = static_cast<std::uint32_t>(state.range(1));
    qm::test::XvfbServer server;
    auto pasteboard = open_on(server);
    // A screenshot-like picture: flat areas with some detail.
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
    auto png = qm::encode_png(image);
    if (pasteboard == nullptr || !png ||
        qm::test::xclip_in(std::string(png->begin(), png->end()), "image/png").exit_code != 0) {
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
        return read && read->width == width;
    });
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
