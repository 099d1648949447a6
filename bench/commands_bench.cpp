// Benchmarks of the command layer: what the dispatcher adds to a short command answered at once,
// the listing as the page asks for it, and how soon after its 180 ms a paste's keystroke goes.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "clipboard/capture_monitor.hpp"
#include "clipboard/writer.hpp"
#include "commands/dispatcher.hpp"
#include "commands/joined_listing.hpp"
#include "runtime/block_on.hpp"
#include "runtime/job.hpp"
#include "runtime/runtime.hpp"
#include "store/history.hpp"
#include "store/history_entry.hpp"
#include "store/listing.hpp"
#include "store/text_capture.hpp"
#include "support/fake_application.hpp"
#include "support/fake_pasteboard.hpp"
#include "support/temp_dir.hpp"
#include "util/clock.hpp"
#include "util/memory.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// The allocator set up as the program sets it up at its start.
const bool large_blocks_returned = (qm::memory::return_large_blocks_to_the_system(), true);

// Answers into a string, without locks: for calls answered before the dispatcher returns.
class InlineResponder final : public qm::Responder {
  public:
    explicit InlineResponder(std::string& answer) : answer_(answer) {}
    void resolve(std::string json) override { answer_ = std::move(json); }
    void resolve_shared(std::shared_ptr<const std::string> json) override { answer_ = *json; }
    void reject_json(std::string json) override { answer_ = std::move(json); }
    void reject_text(std::string text) override { answer_ = std::move(text); }

  private:
    std::string& answer_;
};

// Hands the answer over without copying it: the listing's is megabytes long.
using SharedText = std::shared_ptr<const std::string>;
class PromiseResponder final : public qm::Responder {
  public:
    explicit PromiseResponder(std::promise<std::pair<bool, SharedText>> answer)
        : answer_(std::move(answer)) {}
    ~PromiseResponder() override {
        if (!answered_) {
            give(false, "dropped");
        }
    }
    void resolve(std::string json) override { give(true, std::move(json)); }
    void resolve_shared(SharedText json) override {
        answered_ = true;
        answer_.set_value({true, std::move(json)});
    }
    void reject_json(std::string json) override { give(false, std::move(json)); }
    void reject_text(std::string text) override { give(false, std::move(text)); }

  private:
    void give(bool resolved, std::string text) {
        answered_ = true;
        answer_.set_value({resolved, std::make_shared<const std::string>(std::move(text))});
    }

    std::promise<std::pair<bool, SharedText>> answer_;
    bool answered_ = false;
};

// A store in a scratch folder behind a fake application with a window "main", the history's
// listings and the writer.
struct Setup {
    Setup() : app(runtime) {
        auto opened = qm::rt::block_on(qm::open_history(dir / "history.sqlite", runtime));
        if (!opened) {
            std::abort();
        }
        history = *opened;
        app.manage(history);
        app.manage(std::make_shared<qm::ListingJoins>());
        app.manage(std::make_shared<qm::NativeClipboard>(qm::NativeClipboard::create(
            std::make_shared<qm::test::FakePasteboardProvider>(), runtime)));
        main = app.add_window("main");
    }
    ~Setup() { runtime.shutdown(); }

    // `count` text entries of 1 KiB each, captured over the last seconds, in one statement.
    void fill(int count) {
        auto lease = history->pool->acquire();
        const std::string now = std::to_string(qm::now_millis());
        const std::string sql =
            "UPDATE retention SET max_items = 10000;"
            "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " +
            std::to_string(count - 1) +
            ") INSERT INTO clipboard_items (id, kind, text, hash, created_at, captured_at) "
            "SELECT printf('%08x-0000-4000-8000-%012x', i, i), 'text', "
            "printf('entry %05d \"quoted\" ', i) || substr(hex(zeroblob(1024)), 1, 1000), "
            "printf('%064x', i), " +
            now + " - 10000 + i, " + now + " - 10000 + i FROM n;";
        if (!lease->execute_batch(sql)) {
            std::abort();
        }
    }

    // Dispatches and waits for the answer: true when it resolved, its text in `answer`.
    bool call(const std::string& name, const std::string& arguments, SharedText& answer) {
        std::promise<std::pair<bool, SharedText>> answered;
        auto future = answered.get_future();
        qm::CommandCall call{name, arguments, main,
                             std::make_unique<PromiseResponder>(std::move(answered))};
        if (!qm::dispatch_command(app, call)) {
            std::abort();
        }
        auto [resolved, text] = future.get();
        answer = std::move(text);
        return resolved;
    }

    qm::test::TempDir dir;
    qm::rt::Runtime runtime{4, 4};
    qm::test::FakeApplication app;
    std::shared_ptr<qm::History> history;
    std::shared_ptr<qm::test::FakeWindow> main;
};

// Decode, run and answer of the short commands on the calling thread.
void BM_AtOnceDispatch(benchmark::State& state, const char* name) {
    Setup setup;
    auto monitor = qm::CaptureMonitor::start(setup.app.handle(), std::chrono::hours(1));
    if (!monitor) {
        std::abort();
    }
    setup.app.manage(*monitor);
    std::string answer;
    for (auto _ : state) {
        qm::CommandCall call{name, "{}", setup.main, std::make_unique<InlineResponder>(answer)};
        benchmark::DoNotOptimize(qm::dispatch_command(setup.app, call));
    }
    state.SetLabel(answer);
    (*monitor)->stop();
}
BENCHMARK_CAPTURE(BM_AtOnceDispatch, get_capture_status, "get_capture_status")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_AtOnceDispatch, hide_window, "hide_window")->Unit(benchmark::kMicrosecond);

// "list_history" over 10,000 entries of 1 KiB, from dispatch to the answered JSON.
void BM_ListHistoryCommand(benchmark::State& state) {
    Setup setup;
    setup.fill(10'000);
    SharedText answer;
    for (auto _ : state) {
        if (!setup.call("list_history", "{}", answer)) {
            state.SkipWithError("listing failed");
            break;
        }
    }
    const std::size_t bytes = answer ? answer->size() : 0;
    state.counters["json_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ListHistoryCommand)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same listing and JSON called directly on this thread: what the command adds is the
// difference to the one above.
void BM_ListHistoryDirect(benchmark::State& state) {
    Setup setup;
    setup.fill(10'000);
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto json = qm::rt::block_on(qm::list_entries_json(*setup.history));
        if (!json) {
            state.SkipWithError("listing failed");
            break;
        }
        bytes = json->size();
        benchmark::DoNotOptimize(json->data());
    }
    state.counters["json_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ListHistoryDirect)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same direct calls on one of the runtime's workers: how much of the difference above comes
// from running on another thread (its own allocator arena) rather than from the command.
void BM_ListHistoryOnAWorker(benchmark::State& state) {
    Setup setup;
    setup.fill(10'000);
    std::string answer;
    for (auto _ : state) {
        auto json = qm::rt::submit(setup.runtime.workers(), "listing",
                                   [&setup]() -> qm::rt::Task<std::optional<std::string>> {
                                       auto json = co_await qm::list_entries_json(*setup.history);
                                       if (!json) {
                                           co_return std::nullopt;
                                       }
                                       co_return std::move(*json);
                                   })
                        .wait();
        if (!json || !*json) {
            state.SkipWithError("listing failed");
            break;
        }
        answer = std::move(**json);
    }
}
BENCHMARK(BM_ListHistoryOnAWorker)->Unit(benchmark::kMillisecond)->UseRealTime();

// "paste_entries" of one text: from dispatch until the keystroke's last event is posted (180 ms
// of it is the fixed wait for the hides to take effect).
void BM_PasteEntriesToKeystroke(benchmark::State& state) {
    Setup setup;
    if (!qm::rt::block_on(qm::insert_text(*setup.history, "pasted"))) {
        std::abort();
    }
    std::string id;
    {
        auto lease = setup.history->pool->acquire();
        auto query = lease->prepare("SELECT id FROM clipboard_items");
        if (!query || !query->step().value_or(false)) {
            std::abort();
        }
        id = std::string(query->column("id").as_text());
    }
    const std::string arguments = R"({"ids":[")" + id + "\"]}";
    SharedText answer;
    for (auto _ : state) {
        setup.app.log->clear();
        const auto started = Clock::now();
        if (!setup.call("paste_entries", arguments, answer)) {
            state.SkipWithError("paste failed");
            break;
        }
        const auto posted = setup.app.log->time_of("keys.release Control");
        state.SetIterationTime(std::chrono::duration<double>(posted - started).count());
    }
}
BENCHMARK(BM_PasteEntriesToKeystroke)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(10);

}  // namespace
