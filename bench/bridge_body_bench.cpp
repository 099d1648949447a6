// The largest body the bridge takes, from the bridge's check to the command's answer: a
// "capture_text" call of 32 MiB goes through check_bridge_request, becomes the command's argument
// object, has its "text" member decoded, and reaches the store, which refuses a text that long.
// The time is the whole path; the peak is measured in a child process of its own, as the growth
// of its peak resident size over its size just before the body was made (the store open, the
// runtime's threads started), and reported next to the body's size. The plain body is also
// measured from one step earlier, read from a stream as the program reads a request's body.

#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <utility>

#include "commands/dispatcher.hpp"
#include "platform/command_call.hpp"
#include "runtime/block_on.hpp"
#include "runtime/runtime.hpp"
#include "shell/glib/gobject_ptr.hpp"
#include "shell/web/bridge_call.hpp"
#include "shell/web/scheme_reply.hpp"
#include "store/history.hpp"
#include "support/fake_application.hpp"
#include "support/temp_dir.hpp"

namespace {

constexpr std::size_t body_size = qm::shell::max_bridge_body;

class PromiseResponder final : public qm::Responder {
  public:
    explicit PromiseResponder(std::promise<std::string> answer) : answer_(std::move(answer)) {}
    ~PromiseResponder() override {
        if (!answered_) {
            answer_.set_value("dropped");
        }
    }
    void resolve(std::string json) override { give("resolved " + json); }
    void resolve_shared(std::shared_ptr<const std::string> json) override {
        give("resolved " + *json);
    }
    void reject_json(std::string json) override { give("rejected " + json); }
    void reject_text(std::string text) override { give("refused " + text.substr(0, 200)); }

  private:
    void give(std::string text) {
        answered_ = true;
        answer_.set_value(std::move(text));
    }
    std::promise<std::string> answer_;
    bool answered_ = false;
};

// A store in a scratch folder behind a fake application with a window "main".
struct Setup {
    Setup() : app(runtime) {
        auto opened = qm::rt::block_on(qm::open_history(dir / "history.sqlite", runtime));
        if (!opened) {
            std::abort();
        }
        app.manage(*opened);
        main = app.add_window("main");
    }
    ~Setup() { runtime.shutdown(); }

    qm::test::TempDir dir;
    qm::rt::Runtime runtime{4, 4};
    qm::test::FakeApplication app;
    std::shared_ptr<qm::test::FakeWindow> main;
};

// Bodies of exactly 32 MiB: one long plain text; one written as \u escapes (six bytes for each
// character of two); and a text behind a flood of small members.
enum class Body { plain, escaped, members };

std::string make_body(Body kind) {
    std::string body;
    body.reserve(body_size);
    switch (kind) {
        case Body::plain:
            body = R"({"text":")";
            body.append(body_size - body.size() - 2, 'x');
            body.append(R"("})");
            break;
        case Body::escaped:
            body = R"({"text":")";
            while (body.size() + 6 + 2 <= body_size) {
                body.append(R"(\u00e9)");
            }
            body.append(body_size - body.size() - 2, 'x');
            body.append(R"("})");
            break;
        case Body::members: {
            body = "{";
            const std::string tail = R"("text":"x"})";
            while (body.size() + 6 + tail.size() <= body_size) {
                body.append(R"("a":0,)");
            }
            body.append(body_size - body.size() - tail.size(), ' ');
            body.append(tail);
            break;
        }
    }
    if (body.size() != body_size) {
        std::abort();
    }
    return body;
}

// From the bridge's check to the command's answer.
std::string full_path(Setup& setup, std::string body) {
    qm::shell::BridgeRequest request{
        "ipc://localhost/capture_text", "POST",         "app://localhost", true,
        "app://localhost/index.html",   std::move(body)};
    auto call = qm::shell::check_bridge_request(std::move(request));
    if (!call) {
        return "refused by the check " + std::to_string(call.error().status) + " " +
               call.error().body.substr(0, 200);
    }
    std::promise<std::string> answered;
    auto future = answered.get_future();
    qm::CommandCall command{std::move(call->name), std::move(call->arguments), setup.main,
                            std::make_unique<PromiseResponder>(std::move(answered))};
    if (!qm::dispatch_command(setup.app, command)) {
        std::abort();
    }
    return future.get();
}

// As the program takes a request: the body first read from the request's stream (as WebKit's,
// one that tells no length), while the request keeps its own bytes until the command has answered.
std::string from_stream(Setup& setup, const std::string& held) {
    qm::shell::GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_data(
        held.data(), static_cast<gssize>(held.size()), nullptr));
    std::string body = qm::shell::read_body_stream(stream.get(), qm::shell::max_bridge_body);
    stream = {};
    return full_path(setup, std::move(body));
}

void BM_BridgeBody(benchmark::State& state, Body kind) {
    Setup setup;
    std::string answer;
    for (auto _ : state) {
        state.PauseTiming();
        std::string body = make_body(kind);
        state.ResumeTiming();
        answer = full_path(setup, std::move(body));
    }
    state.SetLabel(answer.substr(0, 120));
}
// The CPU time is the whole process's: the command runs on a worker.
BENCHMARK_CAPTURE(BM_BridgeBody, plain, Body::plain)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(BM_BridgeBody, escaped, Body::escaped)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(BM_BridgeBody, members, Body::members)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

void BM_BridgeBodyFromStream(benchmark::State& state, Body kind) {
    Setup setup;
    const std::string held = make_body(kind);
    std::string answer;
    for (auto _ : state) {
        answer = from_stream(setup, held);
    }
    state.SetLabel(answer.substr(0, 120));
}
BENCHMARK_CAPTURE(BM_BridgeBodyFromStream, plain, Body::plain)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

// A field of /proc/self/status in kB.
long status_kib(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(field + ":")) {
            return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
        }
    }
    return -1;
}

// In a child process: the store and runtime started, the peak reset to the size now, then one
// full path; writes the peak's growth in bytes to `out`.
[[noreturn]] void measure_peak(Body kind, bool stream, int out) {
    long growth = -1;
    {
        Setup setup;
        { std::ofstream("/proc/self/clear_refs") << "5"; }
        const long idle = status_kib("VmRSS");
        std::string answer;
        if (stream) {
            const std::string held = make_body(kind);
            answer = from_stream(setup, held);
        } else {
            answer = full_path(setup, make_body(kind));
        }
        const long peak = status_kib("VmHWM");
        if (idle >= 0 && peak >= 0 && !answer.starts_with("dropped")) {
            growth = (peak - idle) * 1024;
        }
    }
    (void)!::write(out, &growth, sizeof growth);
    std::_Exit(0);
}

void BM_BridgeBodyPeak(benchmark::State& state, Body kind, bool stream = false) {
    long growth = -1;
    for (auto _ : state) {
        int channel[2];
        if (::pipe(channel) != 0) {
            std::abort();
        }
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(channel[0]);
            measure_peak(kind, stream, channel[1]);
        }
        ::close(channel[1]);
        if (::read(channel[0], &growth, sizeof growth) != sizeof growth) {
            growth = -1;
        }
        ::close(channel[0]);
        ::waitpid(child, nullptr, 0);
        if (growth < 0) {
            state.SkipWithError("the child could not measure");
            break;
        }
    }
    state.counters["peak_above_idle_MiB"] = static_cast<double>(growth) / (1024.0 * 1024.0);
    state.counters["peak_per_body"] = static_cast<double>(growth) / static_cast<double>(body_size);
}
BENCHMARK_CAPTURE(BM_BridgeBodyPeak, plain_from_stream, Body::plain, true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_BridgeBodyPeak, plain, Body::plain)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_BridgeBodyPeak, escaped, Body::escaped)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_BridgeBodyPeak, members, Body::members)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace
