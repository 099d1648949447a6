/*
 * Stands in for a real window in tests: code under test drives it through the Window interface,
 * while the test arranges state and failures beforehand and reads the outcome afterwards. A
 * request takes the window's mutex, writes its log line, and only then checks its failure switch,
 * so refused requests appear in the log too. The setters and getters used by the test bypass both
 * the log and the switches.
 */
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/window.hpp"
#include "support/call_log.hpp"

namespace qm::test {

// A window that keeps its state in memory and logs every request as "<label>.<request>" (set_size
// with its two sides, set_focus with the event time it was given, if any). Each request can be made
// to fail; a failed request changes nothing.
class FakeWindow final : public Window {
  public:
    // Switches are independent and stay on until fail() is called again.
    struct Failures {
        bool is_visible = false;
        bool hide = false;
        bool show = false;
        bool set_focus = false;
        bool unmaximize = false;
        bool set_size = false;
    };

    FakeWindow(std::string label, std::shared_ptr<CallLog> log, bool web_view = true)
        : label_(std::move(label)), log_(std::move(log)), web_view_(web_view) {}

    std::string_view label() const override { return label_; }
    bool has_web_view() const override { return web_view_; }

    // A refusal comes back as an error, distinct from a successful answer of false.
    std::expected<bool, WindowError> is_visible() override {
        std::lock_guard lock(mutex_);
        log("is_visible");
        if (failures_.is_visible) {
            return std::unexpected(WindowError{"visibility unknown"});
        }
        return visible_;
    }
    std::expected<void, WindowError> hide() override {
        std::function<void()> hook;
        {
            std::lock_guard lock(mutex_);
            log("hide");
            if (failures_.hide) {
                return std::unexpected(WindowError{"hide refused"});
            }
            visible_ = false;
            // The hook is copied under the lock and called after the block ends. The mutex is not
            // recursive, so a hook that called visible() or show() on this window with the lock
            // held would deadlock.
            hook = on_hide_;
        }
        if (hook) {
            hook();
        }
        return {};
    }
    std::expected<void, WindowError> show() override {
        std::lock_guard lock(mutex_);
        log("show");
        if (failures_.show) {
            return std::unexpected(WindowError{"show refused"});
        }
        visible_ = true;
        return {};
    }
    std::expected<void, WindowError> set_focus(std::uint32_t event_time) override {
        std::lock_guard lock(mutex_);
        // With event time 42, a window labelled "main" logs "main.set_focus at 42".
        log(event_time == no_event_time ? "set_focus"
                                        : "set_focus at " + std::to_string(event_time));
        if (failures_.set_focus) {
            return std::unexpected(WindowError{"focus refused"});
        }
        focused_ = true;
        return {};
    }
    std::expected<void, WindowError> unmaximize() override {
        std::lock_guard lock(mutex_);
        log("unmaximize");
        if (failures_.unmaximize) {
            return std::unexpected(WindowError{"unmaximize refused"});
        }
        maximized_ = false;
        return {};
    }
    std::expected<void, WindowError> set_size(double width, double height) override {
        std::lock_guard lock(mutex_);
        // The casts drop fractions in the log only: 460.9 by 520 is logged as "460x520", while
        // size() still returns 460.9.
        log("set_size " + std::to_string(static_cast<long>(width)) + "x" +
            std::to_string(static_cast<long>(height)));
        if (failures_.set_size) {
            return std::unexpected(WindowError{"resize refused"});
        }
        width_ = width;
        height_ = height;
        return {};
    }

    // Replaces the whole set instead of adding to it, so passing {} makes every request succeed
    // again.
    void fail(Failures failures) {
        std::lock_guard lock(mutex_);
        failures_ = failures;
    }
    void set_visible(bool visible) {
        std::lock_guard lock(mutex_);
        visible_ = visible;
    }
    void set_maximized(bool maximized) {
        std::lock_guard lock(mutex_);
        maximized_ = maximized;
    }
    // Runs `hook` after each successful hide, outside the window's lock.
    void on_hide(std::function<void()> hook) {
        // Holds one hook: a later call replaces it, and an empty function removes it.
        std::lock_guard lock(mutex_);
        on_hide_ = std::move(hook);
    }

    bool visible() const {
        std::lock_guard lock(mutex_);
        return visible_;
    }
    bool maximized() const {
        std::lock_guard lock(mutex_);
        return maximized_;
    }
    bool focused() const {
        std::lock_guard lock(mutex_);
        return focused_;
    }
    std::pair<double, double> size() const {
        std::lock_guard lock(mutex_);
        return {width_, height_};
    }

  private:
    // Callers hold mutex_, so the order of log lines matches the order of state changes in this
    // window.
    void log(const std::string& request) { log_->add(label_ + "." + request); }

    mutable std::mutex mutex_;
    std::string label_;
    std::shared_ptr<CallLog> log_;
    bool web_view_;
    Failures failures_;
    std::function<void()> on_hide_;
    bool visible_ = false;
    bool maximized_ = false;
    // Set by a successful set_focus and never reset, so it stays true even after hide().
    bool focused_ = false;
    double width_ = 800;
    double height_ = 600;
};

}  // namespace qm::test
