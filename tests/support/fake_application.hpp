#pragma once

#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/application.hpp"
#include "platform/state_registry.hpp"
#include "support/call_log.hpp"
#include "support/fake_key_synthesiser.hpp"
#include "support/fake_window.hpp"
#include "support/recording_sink.hpp"

namespace qm::test {

// An application made of fakes: windows added by the test, a state registry and a recording
// event sink, fake key synthesisers and the given runtime. Tasks for the main thread wait in a
// queue until the test runs them; the application hide and the exit request are logged as
// "app.hide" and "app.exit <status>".
class FakeApplication final : public Application {
  public:
    explicit FakeApplication(rt::Runtime& runtime) : runtime_(runtime), synthesisers_(log) {
        handle_.registry = std::make_shared<StateRegistry>();
        handle_.events = events;
    }

    // Adds a window that the application answers for `label`.
    std::shared_ptr<FakeWindow> add_window(const std::string& label, bool web_view = true) {
        auto window = std::make_shared<FakeWindow>(label, log, web_view);
        std::lock_guard lock(mutex_);
        windows_[label] = window;
        return window;
    }

    void set_pasteboards(std::shared_ptr<PasteboardProvider> pasteboards) {
        handle_.pasteboards = std::move(pasteboards);
    }

    template <class T>
    void manage(std::shared_ptr<T> state) {
        handle_.registry->manage<T>(std::move(state));
    }

    std::shared_ptr<Window> window(std::string_view label) override {
        std::lock_guard lock(mutex_);
        const auto found = windows_.find(std::string(label));
        return found == windows_.end() ? nullptr : found->second;
    }
    const AppHandle& handle() const override { return handle_; }
    rt::Runtime& runtime() override { return runtime_; }
    KeySynthesiserFactory& key_synthesisers() override { return synthesisers_; }
    FakeKeySynthesiserFactory& keys() { return synthesisers_; }

    void run_on_main_thread(std::move_only_function<void()> task) override {
        std::lock_guard lock(mutex_);
        main_thread_tasks_.push_back(std::move(task));
    }
    // Runs the queued main-thread tasks in order; answers how many ran.
    std::size_t run_main_thread_tasks() {
        std::deque<std::move_only_function<void()>> tasks;
        {
            std::lock_guard lock(mutex_);
            tasks.swap(main_thread_tasks_);
        }
        for (auto& task : tasks) {
            task();
        }
        return tasks.size();
    }
    std::size_t queued_main_thread_tasks() const {
        std::lock_guard lock(mutex_);
        return main_thread_tasks_.size();
    }

    std::expected<void, WindowError> hide() override {
        std::lock_guard lock(mutex_);
        log->add("app.hide");
        if (fail_hide_) {
            return std::unexpected(WindowError{"application hide refused"});
        }
        return {};
    }
    void fail_hide(bool fail) {
        std::lock_guard lock(mutex_);
        fail_hide_ = fail;
    }
    void exit(int status) override { log->add("app.exit " + std::to_string(status)); }

    const std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
    const std::shared_ptr<RecordingSink> events = std::make_shared<RecordingSink>();

  private:
    mutable std::mutex mutex_;
    rt::Runtime& runtime_;
    AppHandle handle_;
    FakeKeySynthesiserFactory synthesisers_;
    std::map<std::string, std::shared_ptr<FakeWindow>> windows_;
    std::deque<std::move_only_function<void()>> main_thread_tasks_;
    bool fail_hide_ = false;
};

}  // namespace qm::test
