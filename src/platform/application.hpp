#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string_view>

#include "platform/app_handle.hpp"
#include "platform/key_synthesiser.hpp"
#include "platform/window.hpp"

namespace qm::rt {
class Runtime;
}

namespace qm {

// The running application as the back end sees it: its windows, its shared state and events, the
// process's runtime, and the few application-wide requests. Implemented by the desktop shell and
// by fakes in tests; every call may come from any thread.
class Application {
  public:
    virtual ~Application() = default;

    // The window with this label, or none.
    virtual std::shared_ptr<Window> window(std::string_view label) = 0;
    // State registry, event sink and pasteboards, shared with long-running parts.
    virtual const AppHandle& handle() const = 0;
    // Workers for command tasks and the blocking pool; owned by the process entry.
    virtual rt::Runtime& runtime() = 0;
    virtual KeySynthesiserFactory& key_synthesisers() = 0;

    // Runs `task` on the main thread: at once when called there, else posted without waiting.
    virtual void run_on_main_thread(std::move_only_function<void()> task) = 0;
    // Hides the application as a whole (every window, focus back to the previous application).
    virtual std::expected<void, WindowError> hide() = 0;
    // Asks the event loop to end with `status`; the exit is reported to the run-event callback and
    // then carried out. Returns at once.
    virtual void exit(int status) = 0;
};

}  // namespace qm
