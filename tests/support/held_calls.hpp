#pragma once

// Page calls that the test answers when it likes, for the shell tests of the bridge: "hold" and
// "gate" are kept unanswered until the test answers them; "now" runs at once and answers "now".

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/desktop_application.hpp"
#include "support/shell_harness.hpp"

namespace qm::test {

class HeldCalls {
  public:
    struct Held {
        std::string call;  // the name, a blank and the arguments' text
        std::unique_ptr<Responder> responder;
    };

    explicit HeldCalls(ShellHarness& shell) : shell_(shell) {
        shell_.builder().on_command(
            [this](Application&, CommandCall& call) {
                if (call.name == "now") {
                    call.responder->resolve("\"now\"");
                    return true;
                }
                if (call.name != "hold" && call.name != "gate") {
                    return false;
                }
                held_.push_back(
                    {call.name + " " + call.arguments.text(), std::move(call.responder)});
                return true;
            },
            [](std::string_view name) { return name == "now"; });
    }

    std::vector<Held>& held() { return held_; }

    // How many calls hold or wait for a slot.
    std::uint64_t in_flight() {
        return dynamic_cast<shell::DesktopApplication&>(shell_.app()).bridge_calls();
    }

    // Starts `invocation` (a promise of the page) without waiting for it; its outcome (value or
    // rejection) goes to window.calls, in the order of sending.
    void send(const std::string& invocation) {
        ASSERT_EQ(shell_.eval("(window.calls = window.calls || []).push((" + invocation +
                              ").catch(e => e)); return true;"),
                  "true");
    }
    void send_hold(std::size_t number) {
        send("window.__QUILLMARCH__.invoke('hold', {i: " + std::to_string(number) + "})");
    }
    static std::string hold_text(std::size_t number) {
        return "hold {\"i\":" + std::to_string(number) + "}";
    }

    // Sends the holds numbered `first` to `first + count - 1`, each once the shell has the one
    // before, so that they reach it in this order.
    void send_holds_in_turn(std::size_t first, std::size_t count) {
        for (std::size_t i = first; i < first + count; ++i) {
            const auto before = in_flight();
            send_hold(i);
            ASSERT_TRUE(ShellHarness::pump_until([&] { return in_flight() == before + 1; }))
                << "hold " << i << " did not reach the shell";
        }
    }

    // The calls that reached the handler from the `from`th on, sorted: calls served at once reach
    // it in any order among themselves.
    std::vector<std::string> reached_sorted(std::size_t from) const {
        std::vector<std::string> calls;
        for (std::size_t i = from; i < held_.size(); ++i) {
            calls.push_back(held_[i].call);
        }
        std::ranges::sort(calls);
        return calls;
    }
    // The texts of the holds numbered `first` to `first + count - 1`, sorted.
    static std::vector<std::string> hold_texts(std::size_t first, std::size_t count) {
        std::vector<std::string> texts;
        for (std::size_t i = first; i < first + count; ++i) {
            texts.push_back(hold_text(i));
        }
        std::ranges::sort(texts);
        return texts;
    }

    // The outcomes of every call sent, once all have settled, as JSON.
    std::string outcomes() { return shell_.eval("return await Promise.all(window.calls);"); }

    // Answers every held call that has not been answered yet with `json`, as they come, until
    // `done`.
    bool answer_until(const std::string& json, const std::function<bool()>& done,
                      std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        return ShellHarness::pump_until(
            [&] {
                for (; answered_ < held_.size(); ++answered_) {
                    held_[answered_].responder->resolve(json);
                }
                return done();
            },
            timeout);
    }

  private:
    ShellHarness& shell_;
    std::vector<Held> held_;
    std::size_t answered_ = 0;
};

}  // namespace qm::test
