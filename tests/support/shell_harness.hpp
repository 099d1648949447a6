#pragma once

// Runs the real shell (GTK window, WebKit view, schemes) around a small test page and lets a test
// evaluate script in that page. Needs an X display (see XvfbEnvironment).

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "runtime/runtime.hpp"
#include "shell/shell_builder.hpp"
#include "shell/shell_window.hpp"
#include "support/test_app_context.hpp"

namespace qm::test {

inline std::vector<std::uint8_t> brotli_compress(std::string_view bytes) {
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(bytes.size()) + 64);
    std::size_t size = out.size();
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                          reinterpret_cast<const std::uint8_t*>(bytes.data()), &size, out.data());
    out.resize(size);
    return out;
}

// A page of a few files, compressed as the build compresses the real one. The bytes live as long
// as the page object.
class TestPage {
  public:
    struct File {
        std::string path;
        std::string text;
    };
    explicit TestPage(const std::vector<File>& files) {
        for (const auto& file : files) {
            storage_.push_back(brotli_compress(file.text));
            assets_.files.push_back({file.path, storage_.back()});
        }
    }
    const shell::EmbeddedAssets& assets() const { return assets_; }

    // The default test page: a document with an external script and stylesheet, plus an inline
    // script that the security policy must block.
    static const TestPage& standard() {
        static const TestPage page({
            {"/index.html",
             "<!doctype html><html><head><meta charset=\"utf-8\"><title>test page</title>"
             "<link rel=\"stylesheet\" href=\"/assets/page.css\">"
             "<script type=\"module\" src=\"/assets/page.js\"></script></head>"
             "<body><div id=\"root\">test page</div>"
             "<script>window.inlineScriptRan = true;</script></body></html>"},
            {"/assets/page.js", "window.pageScriptRan = true;"},
            {"/assets/page.css", "#root { color: rgb(1, 2, 3); }"},
            {"/other/index.html", "<!doctype html><title>other</title>"},
        });
        return page;
    }

  private:
    std::deque<std::vector<std::uint8_t>> storage_;
    shell::EmbeddedAssets assets_;
};

// One application run: build, wait for the page, run the test's body on the main thread inside
// the event loop's ready phase, then exit.
class ShellHarness {
  public:
    explicit ShellHarness(rt::Runtime& runtime, const TestPage& page = TestPage::standard())
        : builder_(runtime), page_(page) {
        builder_.arguments({"quillmarch-test"});
    }

    shell::ShellBuilder& builder() { return builder_; }
    shell::ShellApplication& app() { return *app_; }
    const std::vector<shell::RunEvent>& run_events() const { return run_events_; }

    // Builds the application from the tests' context around the page. False when it fails.
    bool build() {
        auto built = std::move(builder_).build(app_context(page_.assets()));
        if (!built) {
            build_error_ = built.error().what;
            return false;
        }
        app_ = std::move(*built);
        return true;
    }
    const std::string& build_error() const { return build_error_; }

    // Runs the loop; `body` runs once the page has loaded. Returns the loop's exit status.
    int run(std::function<void()> body, bool exit_after = true) {
        if (!app_ && !build()) {
            ADD_FAILURE() << "build failed: " << build_error_;
            return -1;
        }
        return app_->run([&](Application& app, const shell::RunEvent& event) {
            run_events_.push_back(event);
            if (event.kind != shell::RunEvent::Kind::ready) {
                return;
            }
            if (wait_for_page()) {
                body();
            } else {
                ADD_FAILURE() << "the page did not load";
            }
            if (exit_after) {
                app.exit(0);
            }
        });
    }

    // Destroys the application, as the program's entry does once the runtime has shut down.
    void destroy_application() { app_.reset(); }

    shell::ShellWindow& main_window() {
        return dynamic_cast<shell::ShellWindow&>(*app_->window("main"));
    }
    WebKitWebView* view() {
        return WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(main_window().gtk_window())));
    }

    // Iterates the main context until `done` or the timeout.
    static bool pump_until(const std::function<bool()>& done,
                           std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            g_main_context_iteration(nullptr, FALSE);
            if (!g_main_context_pending(nullptr)) {
                g_usleep(200);
            }
        }
        return true;
    }
    static void pump_for(std::chrono::milliseconds time) {
        const auto until = std::chrono::steady_clock::now() + time;
        pump_until([&] { return std::chrono::steady_clock::now() >= until; }, time * 2);
    }

    // Runs `function_body` as the body of an async function in the page and answers the JSON
    // text of its result, or "!" followed by the exception's message.
    std::string eval(const std::string& function_body,
                     std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
        // The answer may come after a timeout: the outcome lives as long as the callback needs it.
        struct Outcome {
            bool done = false;
            std::string text;
        };
        auto outcome = std::make_shared<Outcome>();
        auto holder = std::make_unique<std::shared_ptr<Outcome>>(outcome);
        webkit_web_view_call_async_javascript_function(
            view(), function_body.c_str(), static_cast<gssize>(function_body.size()), nullptr,
            nullptr, nullptr, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                const std::unique_ptr<std::shared_ptr<Outcome>> held(
                    static_cast<std::shared_ptr<Outcome>*>(data));
                auto& out = **held;
                GError* error = nullptr;
                JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                    WEBKIT_WEB_VIEW(source), result, &error);
                if (value == nullptr) {
                    out.text = std::string("!") + (error ? error->message : "no value");
                    if (error) {
                        g_error_free(error);
                    }
                } else {
                    if (jsc_value_is_undefined(value)) {
                        out.text = "undefined";
                    } else {
                        char* json = jsc_value_to_json(value, 0);
                        out.text = json ? json : "undefined";
                        g_free(json);
                    }
                    g_object_unref(value);
                }
                out.done = true;
            },
            holder.release());
        if (!pump_until([&] { return outcome->done; }, timeout)) {
            return "!timed out";
        }
        return outcome->text;
    }

    // Iterates the main context until the page has (again) loaded to the end.
    bool wait_for_page() {
        return pump_until([&] {
            WebKitWebView* v = view();
            return !webkit_web_view_is_loading(v) && webkit_web_view_get_uri(v) != nullptr &&
                   eval_ready(v);
        });
    }

  private:
    bool eval_ready(WebKitWebView*) { return eval("return document.readyState") == "\"complete\""; }

    shell::ShellBuilder builder_;
    const TestPage& page_;
    std::unique_ptr<shell::ShellApplication> app_;
    std::string build_error_;
    std::vector<shell::RunEvent> run_events_;
};

}  // namespace qm::test
