// The bridge through the real web view and scheme handlers, on a private Xvfb: one invoke round
// trip of a trivial command, a 13 MB answer from the handler to the resolved promise, an event
// from a worker thread's emit to the page's callback, and the main loop's longest stall while the
// page sends a 32 MiB call and loads large thumbnails.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "support/shell_harness.hpp"
#include "support/temp_dir.hpp"
#include "support/x_display.hpp"

namespace {

using namespace qm;

// 10,000 entries of about 1 KiB each: 13 MB of JSON once escaped and framed.
const std::string& large_answer() {
    static const std::string text = [] {
        std::string out = "[";
        for (int i = 0; i < 10000; ++i) {
            out += (i ? "," : "");
            out += R"({"id":")" + std::to_string(i) + R"(","kind":"text","text":")" +
                   std::string(1280, 'x') + R"(","pinned":false})";
        }
        return out + "]";
    }();
    return text;
}

// Runs `measure` inside a fresh application whose command handler answers "noop" with null and
// "large" with the large answer.
void with_shell(benchmark::State& state, const std::function<void(test::ShellHarness&)>& measure,
                std::function<bool(CommandCall&)> extra = {}) {
    rt::Runtime runtime(2, 2);
    {
        test::ShellHarness shell(runtime);
        shell.builder().on_command([extra](Application&, CommandCall& call) {
            if (extra && extra(call)) {
                return true;
            }
            if (call.name == "noop") {
                call.responder->resolve("null");
            } else if (call.name == "large") {
                call.responder->resolve(large_answer());
            } else {
                return false;
            }
            return true;
        });
        shell.run([&] { measure(shell); });
        if (state.iterations() == 0) {
            state.SkipWithError("the shell did not run");
        }
    }
    runtime.shutdown();
}

double seconds_from(const std::string& milliseconds_json) {
    return std::strtod(milliseconds_json.c_str(), nullptr) / 1000.0;
}

// Per iteration: 20 sequential invokes of a trivial command; the time of one.
void BM_InvokeRoundTrip(benchmark::State& state) {
    with_shell(state, [&](test::ShellHarness& shell) {
        constexpr int calls = 20;
        for (auto _ : state) {
            const auto took = shell.eval(
                "const t = performance.now();"
                "for (let i = 0; i < 20; ++i) await window.__QUILLMARCH__.invoke('noop');"
                "return performance.now() - t;");
            state.SetIterationTime(seconds_from(took) / calls);
        }
    });
}
BENCHMARK(BM_InvokeRoundTrip)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

void BM_LargeAnswer(benchmark::State& state) {
    with_shell(state, [&](test::ShellHarness& shell) {
        for (auto _ : state) {
            const auto took = shell.eval(
                "const t = performance.now();"
                "const list = await window.__QUILLMARCH__.invoke('large');"
                "if (list.length !== 10000) throw new Error('short');"
                "return performance.now() - t;",
                std::chrono::seconds(60));
            state.SetIterationTime(seconds_from(took));
        }
        state.counters["bytes"] = static_cast<double>(large_answer().size());
    });
}
BENCHMARK(BM_LargeAnswer)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// From a worker thread's emit until the page's callback has run, measured on one clock: the
// callback answers with an "ack" call whose arrival the handler records. The figure is therefore an
// upper bound that includes the ack's one-way trip.
void BM_EventDelivery(benchmark::State& state) {
    std::atomic<int> acks = 0;
    std::chrono::steady_clock::time_point acked;
    with_shell(
        state,
        [&](test::ShellHarness& shell) {
            shell.eval(
                "const bridge = window.__QUILLMARCH__;"
                "const handler = bridge.transformCallback(() => bridge.invoke('ack'));"
                "await bridge.invoke('plugin:event|listen',"
                "  {event: 'tick', target: {kind: 'Any'}, handler}); return 0;");
            for (auto _ : state) {
                const int before = acks.load();
                std::chrono::steady_clock::time_point emitted;
                std::jthread([&] {
                    emitted = std::chrono::steady_clock::now();
                    shell.app().handle().emit("tick", R"({"n":1})");
                }).join();
                test::ShellHarness::pump_until([&] { return acks.load() > before; });
                state.SetIterationTime(std::chrono::duration<double>(acked - emitted).count());
            }
        },
        [&](CommandCall& call) {
            if (call.name != "ack") {
                return false;
            }
            acked = std::chrono::steady_clock::now();
            ++acks;
            call.responder->resolve("null");
            return true;
        });
}
BENCHMARK(BM_EventDelivery)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

// The main loop's longest stall: a GLib timeout every millisecond records the largest gap between
// its runs while the page sends a call with a body of range(0) bytes and loads a thumbnail of
// range(1) bytes (sparse) planted in the image folder; 0 leaves either out. One iteration per run,
// each in a fresh application (run with --benchmark_repetitions for a median). The page is given a
// minute: a page that has not finished by then (it choked on what it was sent) still yields the
// stall so far, and is counted as unfinished.
void BM_MainLoopStall(benchmark::State& state) {
    const auto body = static_cast<std::size_t>(state.range(0));
    const auto thumbnail_size = static_cast<std::uintmax_t>(state.range(1));
    const auto images = std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "org.quillmarch.app" /
                        "history.images";
    std::filesystem::create_directories(images);
    const auto thumbnail = images / "planted-thumb.png";
    std::ofstream(thumbnail, std::ios::binary).close();
    std::filesystem::resize_file(thumbnail, thumbnail_size);
    std::string requests = "[";
    if (body > 0) {
        requests += "bridge.invoke('noop', {a: 'x'.repeat(" + std::to_string(body - 8) + ")}),";
    }
    if (thumbnail_size > 0) {
        requests +=
            "new Promise(resolve => { const i = new Image(); i.onload = i.onerror = resolve;"
            "  i.src = bridge.convertFileSrc('" +
            thumbnail.string() + "'); }),";
    }
    requests += "]";
    const std::string script =
        "const bridge = window.__QUILLMARCH__;"
        "await Promise.all(" +
        requests + "); return 0;";
    int unfinished = 0;
    with_shell(state, [&](test::ShellHarness& shell) {
        struct Gaps {
            std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
            std::chrono::steady_clock::duration largest{};
        };
        for (auto _ : state) {
            Gaps gaps;
            const guint source = g_timeout_add(
                1,
                [](gpointer data) -> gboolean {
                    auto& g = *static_cast<Gaps*>(data);
                    const auto now = std::chrono::steady_clock::now();
                    g.largest = std::max(g.largest, now - g.last);
                    g.last = now;
                    return G_SOURCE_CONTINUE;
                },
                &gaps);
            unfinished += shell.eval(script, std::chrono::seconds(60)) == "0" ? 0 : 1;
            g_source_remove(source);
            state.SetIterationTime(std::chrono::duration<double>(gaps.largest).count());
        }
    });
    state.counters["unfinished"] = unfinished;
    std::filesystem::remove(thumbnail);
}
BENCHMARK(BM_MainLoopStall)
    ->ArgNames({"body", "thumbnail"})
    ->Args({32 << 20, 0})
    ->Args({0, 1 << 20})
    ->Args({0, 1 << 30})
    ->Args({32 << 20, 1 << 30})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    qm::test::XvfbServer display;
    ::setenv("DISPLAY", display.display().c_str(), 1);
    ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
    qm::test::TempDir home;
    for (const char* variable : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
        ::setenv(variable, home.path().c_str(), 1);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
