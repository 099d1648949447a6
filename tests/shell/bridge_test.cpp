// The bridge through the real web view: the page's invoke reaches the command handler on the main
// thread and every call is answered exactly once, with the result, the error object or a text.

#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

#include "runtime/runtime.hpp"
#include "shell/shell_plugins.hpp"
#include "support/scoped_runtime.hpp"
#include "support/shell_harness.hpp"

namespace qm {
namespace {

// Drives the bridge from the page's side: a script run in the web view calls a command and hands
// back what the page saw, as JSON text. The fixture's command handler notes each call that reaches
// it and picks an ending by the command's name, so a test can compare the page's answer with the
// handler's own record. The command and arguments are spliced in as JavaScript source, which is
// why callers pass names with their quotes, such as 'echo'. A resolved promise comes back under
// "ok" and a rejected one under "error".
std::string invoke(test::ShellHarness& shell, const std::string& command, const std::string& args) {
    return shell.eval("try { return {ok: await window.__QUILLMARCH__.invoke(" + command + ", " +
                      args + ")}; } catch (e) { return {error: e}; }");
}

class BridgeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        shell_.builder().on_command([this](Application& app, CommandCall& call) {
            // Once false it stays false, so a single call off the main thread is still seen after
            // the run. The null context is GLib's default one, owned by the thread that is running
            // the main loop.
            on_main_thread_ = on_main_thread_ && g_main_context_is_owner(nullptr);
            calls_.push_back(call.name + " " + call.arguments.text());
            if (call.window) {
                window_labels_.push_back(std::string(call.window->label()));
            }
            if (call.name == "echo") {
                call.responder->resolve(call.arguments.text());
            } else if (call.name == "fail") {
                call.responder->reject_json(
                    R"({"code":"duplicate","message":"That text already exists in history"})");
            } else if (call.name == "refuse") {
                call.responder->reject_text("invalid args `id` for command `refuse`: bad");
            } else if (call.name == "later") {
                // Answered by a task of the runtime, as the program's task commands are.
                app.runtime().workers().post("later", [responder = std::move(call.responder)] {
                    // The closure owns the responder, so the answer can come after the handler has
                    // returned true.
                    responder->resolve("[1,2,3]");
                });
            } else if (call.name == "dropped") {
                // The task does nothing with the responder it owns, so the responder is destroyed
                // unanswered along with the closure.
                app.runtime().workers().post("dropped", [responder = std::move(call.responder)] {});
            } else if (call.name == "throws") {
                app.runtime().workers().post("throws", [responder = std::move(call.responder)] {
                    // The exception leaves the task before any answer has been given.
                    throw std::runtime_error("command body failed");
                });
            } else if (call.name == "twice") {
                call.responder->resolve("1");
                // Only the first answer counts: the page is expected to see 1.
                call.responder->resolve("2");
            } else {
                // False means the name is unknown here, and the page gets "Command <name> not
                // found".
                return false;
            }
            return true;
        });
    }

    test::ScopedRuntime runtime_;
    // Built from runtime_, so it has to be declared after it; it is then also destroyed first.
    test::ShellHarness shell_{runtime_.runtime()};
    std::vector<std::string> calls_;
    std::vector<std::string> window_labels_;
    bool on_main_thread_ = true;
};

TEST_F(BridgeTest, AnswersResultsErrorsAndRefusals) {
    shell_.run([&] {
        struct Case {
            const char* command;
            const char* args;
            const char* answer;
        };
        // The odd names must come back character for character: 'list_history ' keeps its trailing
        // space, hence two spaces before "not found". Undefined arguments reach the handler as an
        // empty object.
        const Case table[] = {
            {"'echo'", "{a: [1, 'x'], b: null}", R"({"ok":{"a":[1,"x"],"b":null}})"},
            {"'echo'", "undefined", R"({"ok":{}})"},
            {"'fail'", "{}",
             R"({"error":{"code":"duplicate","message":"That text already exists in history"}})"},
            {"'refuse'", "{}", R"({"error":"invalid args `id` for command `refuse`: bad"})"},
            {"'later'", "{}", R"({"ok":[1,2,3]})"},
            {"'twice'", "{}", R"({"ok":1})"},
            {"'List_history'", "{}", R"({"error":"Command List_history not found"})"},
            {"'list_history '", "{}", R"({"error":"Command list_history  not found"})"},
            {"'a/b?c#d é'", "{}", R"({"error":"Command a/b?c#d é not found"})"},
        };
        for (const auto& c : table) {
            SCOPED_TRACE(c.command);
            const auto answer = invoke(shell_, c.command, c.args);
            // Parsing without exceptions turns an answer that is not JSON into a discarded value,
            // which fails this one case instead of throwing out of the loop.
            EXPECT_EQ(nlohmann::json::parse(answer, nullptr, false),
                      nlohmann::json::parse(c.answer));
        }
    });
    EXPECT_TRUE(on_main_thread_);
    ASSERT_FALSE(window_labels_.empty());
    EXPECT_EQ(window_labels_.front(), "main");
}

TEST_F(BridgeTest, ACallEndingWithoutAnAnswerIsStillAnswered) {
    shell_.run([&] {
        for (const char* command : {"'dropped'", "'throws'"}) {
            SCOPED_TRACE(command);
            const auto answer = invoke(shell_, command, "{}");
            // Only the start and one phrase are compared, which leaves the wording between them
            // free.
            EXPECT_TRUE(answer.starts_with(R"({"error":"command )")) << answer;
            EXPECT_NE(answer.find("ended without an answer"), std::string::npos) << answer;
        }
    });
}

TEST_F(BridgeTest, BodiesThatAreNotObjectsOrTooLargeReachNoHandler) {
    shell_.run([&] {
        // Uses fetch directly because the body must be sent exactly as written and the status code
        // must be visible.
        const auto post = [&](const std::string& body) {
            return shell_.eval(
                "const r = await fetch('ipc://localhost/echo', {method: 'POST', body: " + body +
                    "}); return [r.status, await r.text()];",
                std::chrono::seconds(90));
        };
        // Bodies as bytes too: a byte order mark before the object, a NUL byte and more after it.
        for (const char* body : {"'[1,2]'", "'\"text\"'", "'{not json'", "'null'",
                                 "new Uint8Array([0xEF, 0xBB, 0xBF, 0x7B, 0x7D])",
                                 "new Uint8Array([0x7B, 0x7D, 0x00, 0x7B, 0x7D, 0xFF])"}) {
            SCOPED_TRACE(body);
            const auto answer = post(body);
            EXPECT_TRUE(answer.starts_with("[400,\"invalid args for command `echo`")) << answer;
        }
        // A number beyond the range of a double is still JSON: the handler gets the body.
        EXPECT_EQ(post(R"('{"x":1e400}')"), R"([200,"{\"x\":1e400}"])");
        // 32 MiB and one byte.
        const auto huge = post("'{\"a\":\"' + 'x'.repeat(32 * 1024 * 1024 - 7) + '\"}'");
        EXPECT_EQ(huge, R"([413,"request body exceeds 32 MiB"])");
        // A body of exactly 32 MiB is taken.
        const auto largest = shell_.eval(
            "const r = await window.__QUILLMARCH__.invoke('echo', {a: 'x'.repeat(32 * 1024 * 1024 "
            "- 8)});"
            "return r.a.length;",
            std::chrono::seconds(90));
        EXPECT_EQ(largest, std::to_string(32 * 1024 * 1024 - 8));
    });
    // The array body, had it got through, would be recorded as "echo [1,2]". The message is cut to
    // 40 characters because one recorded call is 32 MiB long.
    for (const auto& call : calls_) {
        EXPECT_FALSE(call.starts_with("echo [")) << call.substr(0, 40);
    }
}

TEST_F(BridgeTest, OnlyTheProgramsOwnPluginCommandsPassTheCapability) {
    shell_.builder().plugin(shell::autostart_plugin({"--background"}));
    shell_.run([&] {
        // The last name has no command after the plug-in's name, so it is refused although that
        // plug-in is installed.
        for (const char* command :
             {"'plugin:window|close'", "'plugin:event|emit'", "'plugin:global-shortcut|register'",
              "'plugin:path|resolve'", "'plugin:autostart'"}) {
            SCOPED_TRACE(command);
            const auto answer = invoke(shell_, command, "{}");
            EXPECT_TRUE(answer.starts_with(R"({"error":"plugin:)")) << answer;
            EXPECT_NE(answer.find("not allowed"), std::string::npos) << answer;
        }
        EXPECT_EQ(invoke(shell_, "'plugin:autostart|is_enabled'", "{}"), R"({"ok":false})");
        // The answer is the new listener's id, and the first one is 1.
        EXPECT_EQ(invoke(shell_, "'plugin:event|listen'", "{event: 'x', handler: 1}"),
                  R"({"ok":1})");
    });
    // Neither the refused plug-in calls nor the answered ones fall through to the command handler.
    EXPECT_TRUE(calls_.empty());
}

TEST_F(BridgeTest, EveryNameThatIsNotAPluginCommandReachesTheHandler) {
    shell_.run([&] {
        for (const char* name :
             {"list_history", "capture_text", "edit_text", "delete_history", "set_pinned",
              "clear_history", "get_settings", "set_settings", "get_retention", "set_retention",
              "stage_selection", "paste_entries", "hide_window", "retry_capture",
              "get_capture_status", "quit_app"}) {
            SCOPED_TRACE(name);
            // The fixture's handler knows none of these names, so "not found" shows that its false
            // came back to the page.
            EXPECT_EQ(invoke(shell_, std::string("'") + name + "'", "{}"),
                      std::string(R"({"error":"Command )") + name + " not found\"}");
        }
    });
    // One call for each of the 16 names, so none was delivered twice.
    EXPECT_EQ(calls_.size(), 16u);
}

}  // namespace
}  // namespace qm
