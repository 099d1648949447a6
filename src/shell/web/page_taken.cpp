#include "shell/web/page_taken.hpp"

#include <memory>
#include <utility>

namespace qm::shell {

namespace {

// Evaluated in a world of its own, so the page's globals neither see nor change it.
constexpr const char* probe_world = "quillmarch-shell";
constexpr const char* probe_script = "0";

}  // namespace

void when_page_has_taken(WebKitWebView* view, std::move_only_function<void()> then) {
    if (view == nullptr) {
        then();
        return;
    }
    auto held = std::make_unique<std::move_only_function<void()>>(std::move(then));
    webkit_web_view_evaluate_javascript(
        view, probe_script, -1, probe_world, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            const std::unique_ptr<std::move_only_function<void()>> then(
                static_cast<std::move_only_function<void()>*>(data));
            GError* error = nullptr;
            if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(
                    WEBKIT_WEB_VIEW(source), result, &error)) {
                g_object_unref(value);
            }
            if (error != nullptr) {
                g_error_free(error);  // the page or its process is gone: nothing is pending
            }
            (*then)();
        },
        held.release());
}

}  // namespace qm::shell
