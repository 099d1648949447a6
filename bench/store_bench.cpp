// Benchmarks of the history store's hot paths: capturing a text into a full history, listing and
// serialising the whole history for the window, and pruning a large surplus.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "runtime/block_on.hpp"
#include "runtime/runtime.hpp"
#include "store/history.hpp"
#include "store/history_entry.hpp"
#include "store/listing.hpp"
#include "store/retention.hpp"
#include "store/text_capture.hpp"
#include "util/clock.hpp"
#include "util/memory.hpp"
#include "util/uuid.hpp"

namespace {

namespace fs = std::filesystem;

// The allocator set up as the program sets it up at its start.
const bool large_blocks_returned = (qm::memory::return_large_blocks_to_the_system(), true);

class ScratchDir {
  public:
    ScratchDir() {
        std::string pattern = (fs::temp_directory_path() / "qm-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        path_ = pattern;
    }
    ~ScratchDir() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// A text of `size` bytes that differs per `seed`, with line breaks, a quotation mark and a few
// non-ASCII characters so the JSON writer takes its slower paths now and then.
std::string sample_text(std::size_t size, std::size_t seed) {
    std::string text = "entry " + std::to_string(seed) + " \"quoted\" caf\u00e9\n";
    while (text.size() < size) {
        text += "The quick brown fox jumps over the lazy dog; ";
        if (text.size() % 7 == 0) {
            text += '\n';
        }
    }
    text.resize(size);
    return text;
}

void fill(qm::History& history, std::size_t count, std::size_t text_size, std::int64_t newest) {
    auto transaction = history.pool->begin();
    if (!transaction) {
        std::abort();
    }
    for (std::size_t i = 0; i < count; ++i) {
        auto insert = transaction->connection().prepare_cached(
            "INSERT INTO clipboard_items (id, kind, text, hash, created_at, captured_at) "
            "VALUES (?, 'text', ?, ?, ?, ?)");
        const std::string text = sample_text(text_size, i);
        const std::int64_t at = newest - static_cast<std::int64_t>(count - i);
        insert->bind(1, qm::uuid::new_v4()).bind(2, text).bind(3, qm::text_fingerprint(text));
        insert->bind(4, at).bind(5, at);
        if (!insert->run()) {
            std::abort();
        }
    }
    if (!transaction->commit()) {
        std::abort();
    }
}

void set_retention(qm::History& history, int max_items) {
    auto lease = history.pool->acquire();
    if (!lease->execute("UPDATE retention SET max_items = " + std::to_string(max_items))) {
        std::abort();
    }
}

std::shared_ptr<qm::History> open_or_die(const fs::path& dir) {
    static qm::rt::Runtime runtime;
    auto history = qm::rt::block_on(qm::open_history(dir / "history.sqlite", runtime));
    if (!history) {
        std::abort();
    }
    return *history;
}

// A new 200-byte text into a history of 10,000 entries: transaction, insert, prune, commit and
// the image folder's orphan cleanup.
void BM_InsertTextIntoFullHistory(benchmark::State& state) {
    ScratchDir dir;
    auto history = open_or_die(dir.path());
    set_retention(*history, 10'000);
    fill(*history, 10'000, 200, qm::now_millis());
    std::size_t seed = 1'000'000;
    for (auto _ : state) {
        const std::string text = sample_text(200, seed++);
        if (!qm::rt::block_on(qm::insert_text(*history, text))) {
            state.SkipWithError("insert failed");
            break;
        }
    }
}
BENCHMARK(BM_InsertTextIntoFullHistory)->Unit(benchmark::kMillisecond);

// The window's listing: prune, read 10,000 entries of 1 KiB and write their JSON, clean up.
void BM_ListAndSerialise(benchmark::State& state) {
    ScratchDir dir;
    auto history = open_or_die(dir.path());
    set_retention(*history, 10'000);
    fill(*history, 10'000, 1'024, qm::now_millis());
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto json = qm::rt::block_on(qm::list_entries_json(*history));
        if (!json) {
            state.SkipWithError("listing failed");
            break;
        }
        bytes = json->size();
        benchmark::DoNotOptimize(json->data());
    }
    state.counters["json_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ListAndSerialise)->Unit(benchmark::kMillisecond);

// Serialisation alone of the same 10,000 entries.
void BM_SerialiseOnly(benchmark::State& state) {
    ScratchDir dir;
    auto history = open_or_die(dir.path());
    set_retention(*history, 10'000);
    fill(*history, 10'000, 1'024, qm::now_millis());
    auto entries = qm::rt::block_on(qm::list_entries(*history));
    if (!entries) {
        state.SkipWithError("listing failed");
        return;
    }
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string json = qm::entries_to_json(*entries);
        bytes = json.size();
        benchmark::DoNotOptimize(json.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_SerialiseOnly)->Unit(benchmark::kMillisecond);

// One prune that deletes 10,000 unpinned rows over the count limit (and checks that both rules
// are answered from the retention_order index).
void BM_PruneTenThousandOverLimit(benchmark::State& state) {
    ScratchDir dir;
    auto history = open_or_die(dir.path());
    set_retention(*history, 500);
    std::string plans;
    {
        auto lease = history->pool->acquire();
        for (const char* sql :
             {"EXPLAIN QUERY PLAN DELETE FROM clipboard_items WHERE pinned = 0 AND captured_at < "
              "? - (SELECT max_age_days * 86400000 FROM retention WHERE singleton = 1)",
              "EXPLAIN QUERY PLAN DELETE FROM clipboard_items WHERE id IN (SELECT id FROM "
              "clipboard_items WHERE pinned = 0 ORDER BY captured_at DESC, rowid DESC "
              "LIMIT -1 OFFSET (SELECT max_items FROM retention WHERE singleton = 1))"}) {
            auto plan = lease->prepare(sql);
            while (plan && plan->step().value_or(false)) {
                plans += std::string(plan->column("detail").as_text()) + "; ";
            }
        }
    }
    std::fprintf(stderr, "prune plans: %s\n", plans.c_str());
    for (auto _ : state) {
        state.PauseTiming();
        {
            auto lease = history->pool->acquire();
            (void)lease->execute("DELETE FROM clipboard_items");
        }
        fill(*history, 10'500, 64, qm::now_millis());
        state.ResumeTiming();

        auto transaction = history->pool->begin();
        if (!transaction || !qm::prune(transaction->connection()) || !transaction->commit()) {
            state.SkipWithError("prune failed");
            break;
        }
    }
}
BENCHMARK(BM_PruneTenThousandOverLimit)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
