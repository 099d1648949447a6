// The bridge serves a bounded number of the page's calls at once: a call keeps its slot from its
// arrival until the page's process has taken its answer in (or that takes too long, or its page
// ends), and the calls beyond the slots wait, in the order they reached the shell, without
// reaching the command handler. The waiting calls are bounded in count and bytes; a call beyond
// that is refused at once. The commands that run at once never wait.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "shell/glib/main_thread.hpp"
#include "shell/web/call_slots.hpp"
#include "support/held_calls.hpp"
#include "support/scoped_runtime.hpp"
#include "support/shell_harness.hpp"

namespace qm {
namespace {

using test::HeldCalls;
using test::ShellHarness;

const std::size_t slots = shell::CallBounds{}.slots;

// Holds the page's thread in a synchronous "gate" call until the test answers it; then
// window.gateAnswer holds its status and text. Started without waiting for its end.
void start_gate(WebKitWebView* view) {
    constexpr const char* gate =
        "const gate = new XMLHttpRequest();"
        "gate.open('POST', 'ipc://localhost/gate', false);"
        "gate.send('{}');"
        "window.gateAnswer = gate.status + ' ' + gate.responseText;";
    webkit_web_view_evaluate_javascript(view, gate, -1, nullptr, nullptr, nullptr, nullptr,
                                        nullptr);
}

class BridgeSlotsTest : public ::testing::Test {
  protected:
    // Answers the first `count` held calls with one text of 4 MiB, shared by all: once WebKit has
    // read them to the end it lets go of its references to the text.
    std::shared_ptr<const std::string> answer_large(std::size_t count) {
        auto answer =
            std::make_shared<const std::string>("\"" + std::string(4u * 1024 * 1024, 'x') + "\"");
        for (std::size_t i = 0; i < count; ++i) {
            calls_.held()[i].responder->resolve_shared(answer);
        }
        return answer;
    }

    // Answers the gate, the last call held, and checks that the page went on: the gate's answer
    // and the `count` large answers reached it.
    void open_gate(std::size_t count) {
        auto& held = calls_.held();
        ASSERT_EQ(held.back().call, "gate {}");
        held.back().responder->resolve("\"open\"");
        ASSERT_TRUE(ShellHarness::pump_until([&] { return calls_.in_flight() == 0; }));
        EXPECT_EQ(shell_.eval("return window.gateAnswer;"), R"("200 \"open\"")");
        EXPECT_EQ(shell_.eval("return (await Promise.all(window.calls)).map(a => a.length);"),
                  nlohmann::json(std::vector<std::size_t>(count, 4194304)).dump());
    }

    test::ScopedRuntime runtime_;
    ShellHarness shell_{runtime_.runtime()};
    HeldCalls calls_{shell_};
};

TEST_F(BridgeSlotsTest, CallsAreServedInTheOrderTheyReachedTheShell) {
    const std::size_t count = slots + 3;
    shell_.run([&] {
        calls_.send_holds_in_turn(0, count);
        auto& held = calls_.held();
        // Only as many as there are slots reach the handler: the first to come, each read on the
        // blocking pool, so in any order among themselves.
        ASSERT_TRUE(ShellHarness::pump_until([&] { return held.size() == slots; }));
        EXPECT_EQ(calls_.in_flight(), count);
        EXPECT_EQ(calls_.reached_sorted(0), HeldCalls::hold_texts(0, slots));
        // Each answer the page has taken lets the longest waiting call through, and no other. Each
        // call is answered with its own text.
        for (std::size_t answered = 0; answered < count; ++answered) {
            held[answered].responder->resolve(nlohmann::json(held[answered].call).dump());
            const std::size_t reached = std::min(count, answered + 1 + slots);
            ASSERT_TRUE(ShellHarness::pump_until([&] {
                return held.size() == reached && calls_.in_flight() == count - answered - 1;
            })) << "after answer "
                << answered << ": " << held.size() << " reached, " << calls_.in_flight()
                << " in flight";
            EXPECT_EQ(held.back().call, HeldCalls::hold_text(reached - 1));
        }
        nlohmann::json expected = nlohmann::json::array();
        for (std::size_t i = 0; i < count; ++i) {
            expected.push_back(HeldCalls::hold_text(i));
        }
        EXPECT_EQ(calls_.outcomes(), expected.dump());
    });
}

// WebKit reads an answer ahead of the page's process and queues what it read in the shell's
// memory: the slot goes only once that process has taken the answer in. Here the page's process
// is held in a synchronous request ("gate") while WebKit reads the other answers to the end.
TEST_F(BridgeSlotsTest, ASlotIsKeptUntilThePagesProcessHasTakenTheAnswerIn) {
    const std::size_t holds = slots - 1;
    shell::CallBounds bounds;
    bounds.answer_taken_within = std::chrono::hours(1);  // however slow the machine
    shell_.builder().bridge_bounds(bounds);
    shell_.run([&] {
        for (std::size_t i = 0; i < holds; ++i) {
            calls_.send_hold(i);
        }
        ASSERT_TRUE(ShellHarness::pump_until([&] { return calls_.held().size() == holds; }));
        start_gate(shell_.view());
        auto& held = calls_.held();
        ASSERT_TRUE(ShellHarness::pump_until([&] { return held.size() == holds + 1; }));
        ASSERT_EQ(held.back().call, "gate {}");

        const auto answer = answer_large(holds);
        ASSERT_TRUE(ShellHarness::pump_until([&] { return answer.use_count() == 1; }));
        EXPECT_EQ(calls_.in_flight(), slots);
        open_gate(holds);
    });
}

// A page whose thread is held while every slot waits for it to take an answer in would hold the
// bridge for good, and with it the very call it waits for. The slots go once their time is out.
TEST_F(BridgeSlotsTest, ASlotWhoseAnswerThePageDoesNotTakeInGoesOnceItsTimeIsOut) {
    shell::CallBounds bounds;
    bounds.answer_taken_within = std::chrono::milliseconds(300);
    shell_.builder().bridge_bounds(bounds);
    shell_.run([&] {
        auto& held = calls_.held();
        for (std::size_t i = 0; i < slots; ++i) {
            calls_.send_hold(i);
        }
        ASSERT_TRUE(ShellHarness::pump_until([&] { return held.size() == slots; }));
        start_gate(shell_.view());
        ASSERT_TRUE(ShellHarness::pump_until([&] { return calls_.in_flight() == slots + 1; }));

        answer_large(slots);
        // The page takes none of them in while the gate holds it; the gate gets a slot all the
        // same.
        ASSERT_TRUE(ShellHarness::pump_until([&] { return held.size() == slots + 1; }));
        open_gate(slots);
    });
}

// A page that is loaded again (or left) takes none of its answers in and makes none of its
// waiting calls any more: its slots go at once, its waiting calls never reach the handler, and
// its late answers take nothing from the new page's slots.
TEST_F(BridgeSlotsTest, APageLoadedAgainLetsGoOfItsSlotsAndItsWaitingCalls) {
    shell_.run([&] {
        auto& held = calls_.held();
        calls_.send_holds_in_turn(0, slots + 2);
        ASSERT_TRUE(ShellHarness::pump_until([&] { return held.size() == slots; }));
        ASSERT_EQ(shell_.eval("window.before = true; return true;"), "true");
        webkit_web_view_reload(shell_.view());
        ASSERT_TRUE(ShellHarness::pump_until([&] {
            return shell_.eval(
                       "return window.before === undefined && location.protocol === "
                       "'app:' && document.readyState") == "\"complete\"";
        }));
        EXPECT_EQ(calls_.in_flight(), 0u);

        // The old page's answers come late: WebKit lets go of them, and the probes behind them
        // return before this evaluation does.
        auto late = std::make_shared<const std::string>("\"late\"");
        for (std::size_t i = 0; i < slots; ++i) {
            held[i].responder->resolve_shared(late);
        }
        ASSERT_TRUE(ShellHarness::pump_until([&] { return late.use_count() == 1; }));
        ASSERT_EQ(shell_.eval("return 1;"), "1");

        // The new page has every slot: as many of its calls reach the handler, the next waits.
        calls_.send_holds_in_turn(100, slots + 1);
        ASSERT_TRUE(ShellHarness::pump_until([&] { return held.size() == 2 * slots; }));
        EXPECT_EQ(calls_.reached_sorted(slots), HeldCalls::hold_texts(100, slots));
        EXPECT_EQ(calls_.in_flight(), slots + 1);
        ASSERT_TRUE(calls_.answer_until("0", [&] { return calls_.in_flight() == 0; }));
        EXPECT_EQ(held.size(), 2 * slots + 1);
    });
}

// The bounds on waiting calls, as the program has them: a call that would pass the bytes or the
// count of the waiting calls is refused at once, and the rest are served in turn, whole.
TEST_F(BridgeSlotsTest, ACallThatWouldPassTheBoundsOnWaitingCallsIsRefusedAtOnce) {
    const shell::CallBounds bounds;
    shell_.run([&] {
        auto& held = calls_.held();
        const auto& app = dynamic_cast<shell::DesktopApplication&>(shell_.app());
        for (std::size_t i = 0; i < slots; ++i) {
            calls_.send_hold(i);
        }
        ASSERT_TRUE(ShellHarness::pump_until([&] { return held.size() == slots; }));
        // All but two of the waiting calls' count, small...
        const std::size_t small = bounds.waiting_calls - 2;
        for (std::size_t i = 0; i < small; ++i) {
            calls_.send_hold(slots + i);
        }
        ASSERT_TRUE(ShellHarness::pump_until([&] { return calls_.in_flight() == slots + small; }));
        // ...then two large ones, whose bodies take all but 4 KiB of the waiting bytes.
        const std::size_t large_body = (bounds.waiting_bytes - 4096) / 2;
        const std::string large = "window.__QUILLMARCH__.invoke('hold', {text: window.large})";
        ASSERT_EQ(shell_.eval("window.large = 'x'.repeat(" + std::to_string(large_body - 11) +
                              "); return JSON.stringify({text: window.large}).length;"),
                  std::to_string(large_body));
        calls_.send(large);
        calls_.send(large);
        ASSERT_TRUE(
            ShellHarness::pump_until([&] { return calls_.in_flight() == slots + small + 2; }));
        const std::size_t waiting_bytes = app.bridge_waiting_bytes();
        EXPECT_GT(waiting_bytes, 2 * large_body);

        // Nothing has been answered; the refusals come all the same, and change nothing.
        const std::string refusal = "\"" + shell::busy_refusal_text(bounds) + "\"";
        EXPECT_EQ(shell_.eval("return await " + large + ".catch(e => e);"), refusal)
            << "a large one more passes the bytes";
        EXPECT_EQ(shell_.eval("return await window.__QUILLMARCH__.invoke('hold', {i: -1})"
                              ".catch(e => e);"),
                  refusal)
            << "a small one more passes the count";
        EXPECT_EQ(calls_.in_flight(), slots + small + 2);
        EXPECT_EQ(app.bridge_waiting_bytes(), waiting_bytes);
        EXPECT_EQ(held.size(), slots);

        ASSERT_TRUE(calls_.answer_until("0", [&] { return calls_.in_flight() == 0; }));
        ASSERT_EQ(held.size(), slots + small + 2);
        // Every waiting call was served, the large ones with their whole bodies.
        auto reached = calls_.reached_sorted(slots);
        const auto large_ones = std::ranges::count_if(reached, [&](const std::string& call) {
            return call.size() == std::string("hold ").size() + large_body;
        });
        EXPECT_EQ(large_ones, 2);
        std::erase_if(reached, [](const std::string& call) { return call.size() > 100; });
        EXPECT_EQ(reached, HeldCalls::hold_texts(slots, small));
        EXPECT_EQ(app.bridge_waiting_bytes(), 0u);
    });
}

TEST_F(BridgeSlotsTest, CommandsThatRunAtOnceDoNotWaitBehindOtherCalls) {
    shell_.run([&] {
        for (std::size_t i = 0; i < slots + 3; ++i) {
            calls_.send_hold(i);
        }
        ASSERT_TRUE(ShellHarness::pump_until([&] { return calls_.in_flight() == slots + 3; }));
        EXPECT_EQ(shell_.eval("return await window.__QUILLMARCH__.invoke('now');"), "\"now\"");
        EXPECT_EQ(calls_.in_flight(), slots + 3);

        // One whose body is too large to read at once takes its turn like any other call.
        calls_.send("window.__QUILLMARCH__.invoke('now', {pad: 'x'.repeat(70000)})");
        ASSERT_TRUE(ShellHarness::pump_until([&] { return calls_.in_flight() == slots + 4; }));
        ASSERT_TRUE(calls_.answer_until("0", [&] { return calls_.in_flight() == 0; }));
        EXPECT_EQ(calls_.outcomes(), "[0,0,0,0,0,0,0,\"now\"]");
    });
}

// The slots without a page: a crowd, slots let go of on another thread, and a page that ends.
class CallSlotsTest : public ::testing::Test {
  protected:
    // The calls still waiting are dropped before the slots held go, so that none is handed a slot
    // while `taken_` is being destroyed.
    void TearDown() override { slots_->end_page(); }

    // Takes `count` calls with empty bodies; each slot given goes to `taken`.
    void take(std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            ASSERT_TRUE(
                slots_->take([](std::size_t) -> std::size_t { return 0; },
                             [this](shell::CallSlot slot) { taken_.push_back(std::move(slot)); }));
        }
    }
    void let_go_of_the_first() {
        shell::CallSlot first = std::move(taken_.front());
        taken_.erase(taken_.begin());
    }

    std::shared_ptr<shell::MainThread> main_thread_ = std::make_shared<shell::MainThread>();
    int given_back_ = 0;
    std::shared_ptr<shell::CallSlots> slots_ = std::make_shared<shell::CallSlots>(
        shell::CallBounds{}, main_thread_, [this] { ++given_back_; });
    std::vector<shell::CallSlot> taken_;
};

// The heap goes back to the system once the bridge is idle after a crowd: not after calls that
// found a slot free, and not while any call is still in flight.
TEST_F(CallSlotsTest, AfterACrowdTheIdleBridgeGivesTheHeapBack) {
    take(slots);
    taken_.clear();
    EXPECT_EQ(given_back_, 0);

    take(slots + 2);
    EXPECT_EQ(slots_->contenders(), slots + 2);
    while (taken_.size() > 1) {
        let_go_of_the_first();
        EXPECT_EQ(given_back_, 0);
    }
    let_go_of_the_first();
    EXPECT_EQ(given_back_, 1);
    EXPECT_EQ(slots_->contenders(), 0u);
}

// A slot let go of on another thread hands the next call its slot on the main thread.
TEST_F(CallSlotsTest, ASlotLetGoOfElsewhereServesTheNextCallOnTheMainThread) {
    take(slots);
    std::thread::id served_on;
    ASSERT_TRUE(slots_->take([](std::size_t) -> std::size_t { return 0; },
                             [&](shell::CallSlot slot) {
                                 served_on = std::this_thread::get_id();
                                 taken_.push_back(std::move(slot));
                             }));
    EXPECT_EQ(slots_->contenders(), slots + 1);
    std::thread([first = std::move(taken_.front())]() mutable { first.let_go(); }).join();
    EXPECT_EQ(served_on, std::thread::id()) << "served before the main thread got to it";
    ASSERT_TRUE(ShellHarness::pump_until([&] { return served_on != std::thread::id(); }));
    EXPECT_EQ(served_on, std::this_thread::get_id());
}

// When the page ends its slots are free at once, its waiting calls are dropped (handed no slot),
// and its slots let go of later take nothing from the next page's.
TEST_F(CallSlotsTest, APageThatEndsLetsGoOfEverythingItHeld) {
    take(slots);
    std::vector<bool> dropped;
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(slots_->take([](std::size_t) -> std::size_t { return 100; },
                                 [&](shell::CallSlot slot) { dropped.push_back(!slot); }));
    }
    EXPECT_EQ(slots_->waiting_bytes(), 200u);

    slots_->end_page();
    EXPECT_EQ(dropped, std::vector<bool>({true, true}));
    EXPECT_EQ(slots_->contenders(), 0u);
    EXPECT_EQ(slots_->waiting_bytes(), 0u);
    EXPECT_EQ(given_back_, 1);

    std::vector<shell::CallSlot> old = std::move(taken_);
    taken_.clear();
    take(slots + 1);
    EXPECT_EQ(taken_.size(), slots);
    old.clear();  // the old page's slots, let go of now
    EXPECT_EQ(taken_.size(), slots);
    EXPECT_EQ(slots_->contenders(), slots + 1);
}

}  // namespace
}  // namespace qm
