#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/global_shortcuts.hpp"
#include "shell/shell_application.hpp"
#include "support/fake_application.hpp"
#include "support/fake_pasteboard.hpp"

namespace qm::test {

// The global-shortcut service of a test: keeps the registered handlers so that the test can fire
// them, or tell a shortcut lost or back, and refuses registrations when told to. A handler left
// empty is not called, as with the real service.
class FakeGlobalShortcuts final : public GlobalShortcuts {
  public:
    std::expected<void, std::string> register_shortcut(std::string_view shortcut, Handler handler,
                                                       LostHandler lost,
                                                       RestoredHandler restored) override {
        std::lock_guard lock(mutex_);
        if (refusal_) {
            return std::unexpected(*refusal_);
        }
        handlers_[std::string(shortcut)] = {std::move(handler), std::move(lost),
                                            std::move(restored)};
        return {};
    }
    void refuse(std::string text) {
        std::lock_guard lock(mutex_);
        refusal_ = std::move(text);
    }
    bool registered(const std::string& shortcut) const {
        std::lock_guard lock(mutex_);
        return handlers_.contains(shortcut);
    }
    void fire(const std::string& shortcut, ShortcutState state, std::uint32_t time = 0) {
        Handler handler;
        {
            std::lock_guard lock(mutex_);
            handler = handlers_.at(shortcut).handler;
        }
        if (handler) {
            handler(ShortcutEvent{shortcut, state, time});
        }
    }
    void lose(const std::string& shortcut, std::string_view reason) {
        LostHandler lost;
        {
            std::lock_guard lock(mutex_);
            lost = handlers_.at(shortcut).lost;
        }
        if (lost) {
            lost(reason);
        }
    }
    void restore(const std::string& shortcut, std::string_view message) {
        RestoredHandler restored;
        {
            std::lock_guard lock(mutex_);
            restored = handlers_.at(shortcut).restored;
        }
        if (restored) {
            restored(message);
        }
    }

  private:
    struct Handlers {
        Handler handler;
        LostHandler lost;
        RestoredHandler restored;
    };
    mutable std::mutex mutex_;
    std::optional<std::string> refusal_;
    std::map<std::string, Handlers> handlers_;
};

// The desktop application as setup sees it: the fake application's windows, runtime and main
// thread, a handle with a fake pasteboard, fake shortcuts, a data directory and arguments chosen
// by the test. `run` is the shell's and is never called here.
class FakeShellApplication final : public shell::ShellApplication {
  public:
    FakeShellApplication(rt::Runtime& runtime, std::filesystem::path data_dir,
                         std::vector<std::string> arguments = {"quillmarch"})
        : inner(runtime), data_dir_(std::move(data_dir)), arguments_(std::move(arguments)) {
        handle_ = inner.handle();
        handle_.pasteboards = pasteboards;
    }

    std::shared_ptr<Window> window(std::string_view label) override { return inner.window(label); }
    const AppHandle& handle() const override { return handle_; }
    rt::Runtime& runtime() override { return inner.runtime(); }
    KeySynthesiserFactory& key_synthesisers() override { return inner.key_synthesisers(); }
    void run_on_main_thread(std::move_only_function<void()> task) override {
        inner.run_on_main_thread(std::move(task));
    }
    std::expected<void, WindowError> hide() override { return inner.hide(); }
    void exit(int status) override { inner.exit(status); }

    // Whether the test has asked the application to end (any thread may ask).
    bool exit_requested() const override { return exit_asked.load(); }
    GlobalShortcuts& global_shortcuts() override { return shortcuts; }
    std::expected<std::filesystem::path, std::string> app_data_dir() const override {
        return data_dir_;
    }
    const std::vector<std::string>& arguments() const override { return arguments_; }
    const shell::AppContext& context() const override { return context_; }
    int run(RunEventHandler) override { return 0; }

    FakeApplication inner;
    FakeGlobalShortcuts shortcuts;
    std::atomic<bool> exit_asked = false;
    const std::shared_ptr<FakePasteboardProvider> pasteboards =
        std::make_shared<FakePasteboardProvider>();

  private:
    AppHandle handle_;
    std::filesystem::path data_dir_;
    std::vector<std::string> arguments_;
    shell::AppContext context_;
};

}  // namespace qm::test
