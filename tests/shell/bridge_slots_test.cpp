// The bridge serves a bounded number of the page's calls at once: a call keeps its slot from its
// arrival until the page's process has taken its answer in, and the calls beyond the slots wait,
// in arrival order, without reaching the command handler.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "shell/desktop_application.hpp"
#include "shell/web/call_slots.hpp"
#include "support/scoped_runtime.hpp"
#include "support/shell_harness.hpp"

namespace qm {
namespace {

using shell::bridge_call_slots;

class BridgeSlotsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // "hold" and "gate" are kept unanswered until the test answers them; "hold" carries its
        // number.
        shell_.builder().on_command([this](Application&, CommandCall& call) {
            if (call.name != "hold" && call.name != "gate") {
                return false;
            }
            held_.push_back({call.name + " " + call.arguments.text(), std::move(call.responder)});
            return true;
        });
    }

    std::uint64_t bridge_calls() {
        return dynamic_cast<shell::DesktopApplication&>(shell_.app()).bridge_calls();
    }

    // Sends `count` "hold" calls numbered from 0; window.answers settles with their answers.
    void send_holds(std::size_t count) {
        ASSERT_EQ(
            shell_.eval("const calls = [];"
                        "for (let i = 0; i < " +
                        std::to_string(count) +
                        "; i++) {"
                        "  calls.push(window.__QUILLMARCH__.invoke('hold', {i}).catch(e => e));"
                        "}"
                        "window.answers = Promise.all(calls);"
                        "return true;"),
            "true");
    }

    struct Held {
        std::string call;
        std::unique_ptr<Responder> responder;
    };

    test::ScopedRuntime runtime_;
    test::ShellHarness shell_{runtime_.runtime()};
    std::vector<Held> held_;
};

TEST_F(BridgeSlotsTest, CallsBeyondTheSlotsWaitTheirTurnInArrivalOrder) {
    constexpr std::size_t calls = bridge_call_slots + 3;
    shell_.run([&] {
        send_holds(calls);
        ASSERT_TRUE(test::ShellHarness::pump_until([&] { return bridge_calls() == calls; }));
        // Every call has come; only as many as there are slots reach the handler.
        ASSERT_EQ(held_.size(), bridge_call_slots);
        for (std::size_t i = 0; i < bridge_call_slots; ++i) {
            EXPECT_EQ(held_[i].call, "hold {\"i\":" + std::to_string(i) + "}");
        }
        // Each answer the page has taken lets the longest waiting call through, and no other.
        for (std::size_t answered = 0; answered < calls; ++answered) {
            held_[answered].responder->resolve(std::to_string(answered));
            const std::size_t reached = std::min(calls, answered + 1 + bridge_call_slots);
            ASSERT_TRUE(test::ShellHarness::pump_until([&] {
                return held_.size() == reached && bridge_calls() == calls - answered - 1;
            })) << "after answer "
                << answered << ": " << held_.size() << " reached, " << bridge_calls()
                << " in flight";
            EXPECT_EQ(held_.back().call, "hold {\"i\":" + std::to_string(reached - 1) + "}");
        }
        std::string expected = "[";
        for (std::size_t i = 0; i < calls; ++i) {
            expected += (i ? "," : "") + std::to_string(i);
        }
        EXPECT_EQ(shell_.eval("return await window.answers;"), expected + "]");
    });
}

// WebKit reads an answer ahead of the page's process and queues what it read in the shell's
// memory: the slot goes only once that process has taken the answer in. Here the page's process
// is held in a synchronous request ("gate") while WebKit reads the other answers to the end.
TEST_F(BridgeSlotsTest, ASlotIsKeptUntilThePagesProcessHasTakenTheAnswerIn) {
    constexpr std::size_t holds = bridge_call_slots - 1;
    shell_.run([&] {
        send_holds(holds);
        // Started without waiting for its end: the page's thread stays in it until "gate" is
        // answered.
        constexpr const char* gate =
            "const gate = new XMLHttpRequest();"
            "gate.open('POST', 'ipc://localhost/gate', false);"
            "gate.send('{}');"
            "window.gateAnswer = gate.status + ' ' + gate.responseText;";
        webkit_web_view_evaluate_javascript(shell_.view(), gate, -1, nullptr, nullptr, nullptr,
                                            nullptr, nullptr);
        ASSERT_TRUE(test::ShellHarness::pump_until([&] { return held_.size() == holds + 1; }));
        ASSERT_EQ(held_.back().call, "gate {}");

        // Answers of 4 MiB, one text shared by all: once WebKit has read them to the end it lets
        // go of its references to the text.
        auto answer =
            std::make_shared<const std::string>("\"" + std::string(4u * 1024 * 1024, 'x') + "\"");
        for (std::size_t i = 0; i < holds; ++i) {
            held_[i].responder->resolve_shared(answer);
        }
        ASSERT_TRUE(test::ShellHarness::pump_until([&] { return answer.use_count() == 1; }));
        EXPECT_EQ(bridge_calls(), bridge_call_slots);

        held_.back().responder->resolve("\"open\"");
        ASSERT_TRUE(test::ShellHarness::pump_until([&] { return bridge_calls() == 0; }));
        EXPECT_EQ(shell_.eval("return window.gateAnswer;"), R"("200 \"open\"")");
        EXPECT_EQ(shell_.eval("return (await window.answers).map(a => a.length);"),
                  "[4194304,4194304,4194304]");
    });
}

// The heap goes back to the system once the bridge is idle after a crowd: not after calls that
// found a slot free, and not while any call is still in flight.
TEST(CallSlotsTest, AfterACrowdTheIdleBridgeGivesTheHeapBack) {
    int given_back = 0;
    auto slots = std::make_shared<shell::CallSlots>([&] { ++given_back; });
    std::vector<shell::CallSlot> taken;
    const auto take = [&](std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            slots->take([&](shell::CallSlot slot) { taken.push_back(std::move(slot)); });
        }
    };
    const auto let_go_of_the_first = [&] {
        shell::CallSlot first = std::move(taken.front());
        taken.erase(taken.begin());
    };

    take(bridge_call_slots);
    taken.clear();
    EXPECT_EQ(given_back, 0);

    take(bridge_call_slots + 2);
    EXPECT_EQ(slots->contenders(), bridge_call_slots + 2);
    while (taken.size() > 1) {
        let_go_of_the_first();
        EXPECT_EQ(given_back, 0);
    }
    let_go_of_the_first();
    EXPECT_EQ(given_back, 1);
    EXPECT_EQ(slots->contenders(), 0u);
}

}  // namespace
}  // namespace qm
