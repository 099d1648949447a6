#include "commands/window_toggle.hpp"

#include <string>
#include <utility>

#include "commands/window_frame.hpp"

namespace qm {
namespace {

AppError activate_failed() {
    return AppError(ErrorCode::window_error, std::string(activate_failed_message));
}

}  // namespace

std::shared_ptr<Window> main_window(Application& app) {
    auto window = app.window(main_window_label);
    if (window == nullptr || !window->has_web_view()) {
        return nullptr;
    }
    return window;
}

void apply_saved_size(const AppHandle& app, Window& window) {
    const auto frame = app.state<WindowFrame>();
    if (frame == nullptr) {
        return;  // registered at setup, before any window can be shown
    }
    // Copied first: the frame's lock is never held across a window request.
    const WindowFrame::Size size = frame->size();
    (void)window.unmaximize();
    (void)window.set_size(static_cast<double>(size.width), static_cast<double>(size.height));
}

std::move_only_function<void()> apply_saved_size_on_main_thread(AppHandle app,
                                                                std::shared_ptr<Window> window) {
    return [app = std::move(app), window = std::move(window)] {
        if (window != nullptr) {
            apply_saved_size(app, *window);
        }
    };
}

std::expected<void, AppError> toggle_main_window(Application& app, std::uint32_t event_time) {
    const auto window = main_window(app);
    if (window == nullptr) {
        return std::unexpected(AppError::not_found());
    }
    // A window whose state cannot be read counts as hidden: showing it is the useful answer to
    // the shortcut.
    if (window->is_visible().value_or(false)) {
        if (!window->hide()) {
            return std::unexpected(activate_failed());
        }
        return {};
    }
    apply_saved_size(app.handle(), *window);
    // A show that worked before a failed focus is left as it is.
    if (!window->show() || !window->set_focus(event_time)) {
        return std::unexpected(activate_failed());
    }
    app.handle().emit(window_opened_event, "null");
    return {};
}

}  // namespace qm
