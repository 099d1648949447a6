#include "shell/web/page_events.hpp"

#include <cstdio>
#include <string>
#include <string_view>

namespace qm::shell {

namespace {

// One line on standard error for an event whose payload failed the strict check; the event is
// dropped and the program goes on.
void report_undelivered(std::string_view event) {
    std::string line = "Quillmarch: the event \"";
    line.append(event);
    line.append("\" was not delivered: its payload failed the strict check\n");
    std::fwrite(line.data(), 1, line.size(), stderr);
}

// Back-end events reach the page on the main thread, in the order they were emitted.
class PageEventSink final : public EventSink {
  public:
    using Deliver = std::function<void(const std::string&, const std::string&)>;
    PageEventSink(std::shared_ptr<MainThread> main_thread, Deliver deliver)
        : main_thread_(std::move(main_thread)), deliver_(std::move(deliver)) {}

    void emit(std::string_view event, std::string json_payload) override {
        main_thread_->post([this, event = std::string(event), payload = std::move(json_payload)] {
            deliver_(event, payload);
        });
    }

  private:
    std::shared_ptr<MainThread> main_thread_;
    Deliver deliver_;
};

}  // namespace

PageEvents::PageEvents(std::shared_ptr<MainThread> main_thread,
                       std::function<WebKitWebView*()> view)
    : view_(std::move(view)),
      sink_(std::make_shared<PageEventSink>(
          std::move(main_thread), [this](const std::string& event, const std::string& payload) {
              deliver(event, payload);
          })) {}

void PageEvents::deliver(const std::string& event, const std::string& payload) {
    WebKitWebView* view = view_();
    if (view == nullptr) {
        return;
    }
    const auto listeners = listeners_.listeners_of(event);
    if (listeners.empty()) {
        return;
    }
    const auto script = event_delivery_script(event, listeners, payload);
    if (!script) {
        // Every payload of the back end's passes: this one is a fault of the program.
        report_undelivered(event);
        return;
    }
    webkit_web_view_evaluate_javascript(view, script->c_str(), static_cast<gssize>(script->size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace qm::shell
