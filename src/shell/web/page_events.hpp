#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/event_sink.hpp"
#include "shell/glib/main_thread.hpp"
#include "shell/web/event_listeners.hpp"

namespace qm::shell {

// The back end's events on their way to the page: emitted from any thread through `sink()`, they
// reach the page's subscribed callbacks on the main thread, in the order they were emitted.
class PageEvents {
  public:
    // `view` answers, at delivery, the view showing the page; an event finds none and is dropped.
    PageEvents(std::shared_ptr<MainThread> main_thread, std::function<WebKitWebView*()> view);

    const std::shared_ptr<EventSink>& sink() const { return sink_; }
    // The page's subscriptions ("plugin:event|listen" and "|unlisten"). Main thread only.
    EventListeners& listeners() { return listeners_; }

  private:
    void deliver(const std::string& event, const std::string& payload);

    std::function<WebKitWebView*()> view_;
    EventListeners listeners_;
    std::shared_ptr<EventSink> sink_;
};

}  // namespace qm::shell
