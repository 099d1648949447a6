#pragma once

#include <gtk/gtk.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "platform/window.hpp"
#include "shell/app_context.hpp"
#include "shell/glib/gobject_ptr.hpp"
#include "shell/glib/main_thread.hpp"
#include "shell/window_event.hpp"

namespace qm::shell {

// One GTK window of the application. Requests from other threads are posted to the main thread;
// only the visibility query waits for its answer.
class ShellWindow final : public Window, public std::enable_shared_from_this<ShellWindow> {
  public:
    using EventHandler = std::function<void(ShellWindow&, WindowEvent&)>;

    // Creates the window hidden, from `config`, with `icon` (32 × 32 RGBA) and `content` (a web
    // view or nothing) inside. Main thread only.
    static std::shared_ptr<ShellWindow> create(std::shared_ptr<MainThread> main_thread,
                                               const WindowConfig& config,
                                               const std::vector<std::uint8_t>& icon,
                                               GtkWidget* content, EventHandler on_event);
    ~ShellWindow() override;

    std::string_view label() const override { return label_; }
    bool has_web_view() const override { return has_web_view_; }
    std::expected<bool, WindowError> is_visible() override;
    std::expected<void, WindowError> hide() override;
    std::expected<void, WindowError> show() override;
    std::expected<void, WindowError> set_focus(std::uint32_t event_time) override;
    std::expected<void, WindowError> unmaximize() override;
    std::expected<void, WindowError> set_size(double width, double height) override;

    // Main thread only (destroyed() from any thread).
    GtkWindow* gtk_window() const { return GTK_WINDOW(window_.get()); }
    bool destroyed() const { return destroyed_.load(); }
    void destroy();

    // Made by create only.
    class Key {
        friend class ShellWindow;
        Key() = default;
    };
    ShellWindow(Key, std::shared_ptr<MainThread> main_thread, std::string label, bool has_web_view);

  private:
    std::expected<void, WindowError> request(std::move_only_function<void(ShellWindow&)> action);
    void connect_signals();

    std::shared_ptr<MainThread> main_thread_;
    std::string label_;
    bool has_web_view_;
    GObjectPtr<GtkWidget> window_;
    EventHandler on_event_;
    std::atomic<bool> destroyed_ = false;
};

}  // namespace qm::shell
