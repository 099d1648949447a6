// Idle cost of clipboard capture: the capture thread reads the clipboard's text every 350 ms, so
// with an unchanged 1 MiB text on the clipboard every tick is one full read of it. This measures
// the CPU the reading process spends per read (its calling thread and the handle's event thread)
// against a private Xvfb, with xclip as the owner, and reports it as a share of one core at one
// read every 350 ms.

#include <benchmark/benchmark.h>
#include <time.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "../tests/support/x_display.hpp"
#include "shell/x11_pasteboard.hpp"

namespace {

constexpr double tick_seconds = 0.350;

double process_cpu_seconds() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void BM_ReadUnchangedClipboardText(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    qm::test::XvfbServer server;
    ::setenv("DISPLAY", server.display().c_str(), 1);
    std::string text;
    while (text.size() < size) {
        text += "clipboard line " + std::to_string(text.size()) + "\n";
    }
    text.resize(size);
    if (qm::test::xclip_in(text).exit_code != 0) {
        state.SkipWithError("xclip -i failed");
        return;
    }
    qm::X11PasteboardProvider provider(server.display());
    auto pasteboard = provider.general_pasteboard();
    if (pasteboard == nullptr) {
        state.SkipWithError("no pasteboard");
        return;
    }
    // xclip's background process may take the selection a moment after the command ended.
    for (int attempt = 0; attempt < 500; ++attempt) {
        auto first = pasteboard->read_text();
        if (first && *first == text) {
            break;
        }
    }
    const double cpu_before = process_cpu_seconds();
    for (auto _ : state) {
        auto read = pasteboard->read_text();
        if (!read || read->size() != size) {
            state.SkipWithError("the read did not return the text");
            break;
        }
        benchmark::DoNotOptimize(read->data());
    }
    const double cpu_per_tick =
        (process_cpu_seconds() - cpu_before) / static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
    state.counters["cpu_ms_per_tick"] = cpu_per_tick * 1000.0;
    state.counters["core_percent_at_350ms"] = cpu_per_tick / tick_seconds * 100.0;
}

}  // namespace

BENCHMARK(BM_ReadUnchangedClipboardText)
    ->Arg(1024 * 1024)
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);
