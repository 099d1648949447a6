#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/key_synthesiser.hpp"
#include "support/call_log.hpp"

namespace qm::test {

// Which steps of a keystroke fail.
struct KeyFailures {
    bool create = false;
    bool press = false;
    bool click = false;
    bool release = false;
};

// A synthesiser that logs the key events it posts ("keys.press Control", "keys.click v",
// "keys.release Control"), a failed attempt with " failed" added, and on discard the release of
// a modifier still held ("keys.release held Control") and then "keys.discard".
class FakeKeySynthesiser final : public KeySynthesiser {
  public:
    FakeKeySynthesiser(std::shared_ptr<CallLog> log, KeyFailures failures,
                       std::function<void()> on_click)
        : log_(std::move(log)), failures_(failures), on_click_(std::move(on_click)) {}
    ~FakeKeySynthesiser() override {
        if (held_) {
            log_->add("keys.release held Control");
        }
        log_->add("keys.discard");
    }

    std::expected<void, KeyEventError> press_paste_modifier() override {
        if (failures_.press) {
            log_->add("keys.press Control failed");
            return std::unexpected(KeyEventError{"press"});
        }
        log_->add("keys.press Control");
        held_ = true;
        return {};
    }
    std::expected<void, KeyEventError> release_paste_modifier() override {
        if (failures_.release) {
            log_->add("keys.release Control failed");
            return std::unexpected(KeyEventError{"release"});
        }
        log_->add("keys.release Control");
        held_ = false;
        return {};
    }
    std::expected<void, KeyEventError> click_character(char32_t character) override {
        const std::string key(1, static_cast<char>(character));
        if (on_click_) {
            on_click_();
        }
        if (failures_.click) {
            log_->add("keys.click " + key + " failed");
            return std::unexpected(KeyEventError{"click"});
        }
        log_->add("keys.click " + key);
        return {};
    }

  private:
    std::shared_ptr<CallLog> log_;
    KeyFailures failures_;
    std::function<void()> on_click_;
    bool held_ = false;
};

// Makes FakeKeySynthesisers that share the factory's log, failures and click hook; logs
// "keys.create" (or "keys.create failed").
class FakeKeySynthesiserFactory final : public KeySynthesiserFactory {
  public:
    explicit FakeKeySynthesiserFactory(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}

    std::expected<std::unique_ptr<KeySynthesiser>, KeyEventError> create() override {
        std::lock_guard lock(mutex_);
        if (failures_.create) {
            log_->add("keys.create failed");
            return std::unexpected(KeyEventError{"no event source"});
        }
        log_->add("keys.create");
        return std::make_unique<FakeKeySynthesiser>(log_, failures_, on_click_);
    }

    void fail(KeyFailures failures) {
        std::lock_guard lock(mutex_);
        failures_ = failures;
    }
    // Runs `hook` at each click, before its events are posted.
    void on_click(std::function<void()> hook) {
        std::lock_guard lock(mutex_);
        on_click_ = std::move(hook);
    }

  private:
    std::mutex mutex_;
    std::shared_ptr<CallLog> log_;
    KeyFailures failures_;
    std::function<void()> on_click_;
};

}  // namespace qm::test
