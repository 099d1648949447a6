#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include "platform/command_call.hpp"

namespace qm::test {

// How a call was answered: resolved with JSON, rejected with JSON or with a text, or dropped
// (the responder discarded unanswered).
struct Answer {
    enum class Kind { resolved, rejected_json, rejected_text, dropped };
    Kind kind = Kind::dropped;
    std::string text;
    std::chrono::steady_clock::time_point at{};
    int answers = 0;  // how many answers the responder was given
    // The text itself when it was given as one that other answers may share.
    std::shared_ptr<const std::string> shared;

    bool resolved_with(std::string_view json) const {
        return kind == Kind::resolved && text == json;
    }
    bool rejected_with_json(std::string_view json) const {
        return kind == Kind::rejected_json && text == json;
    }
    bool refused_with(std::string_view refusal) const {
        return kind == Kind::rejected_text && text == refusal;
    }
};

inline std::ostream& operator<<(std::ostream& out, const Answer& answer) {
    static constexpr const char* kinds[] = {"resolved", "rejected_json", "rejected_text",
                                            "dropped"};
    return out << kinds[static_cast<int>(answer.kind)] << " " << answer.text << " ("
               << answer.answers << " answers)";
}

// Where a RecordingResponder leaves its answer; the test keeps it while the call travels.
class AnswerSlot {
  public:
    void put(Answer::Kind kind, std::string text,
             std::shared_ptr<const std::string> shared = nullptr) {
        {
            std::lock_guard lock(mutex_);
            if (++answer_.answers == 1) {
                answer_.kind = kind;
                answer_.text = std::move(text);
                answer_.shared = std::move(shared);
                answer_.at = std::chrono::steady_clock::now();
            }
            done_ = true;
        }
        changed_.notify_all();
    }
    void dropped() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        changed_.notify_all();
    }

    // The answer once given (or the responder dropped); nothing after `timeout`.
    std::optional<Answer> wait(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, timeout, [&] { return done_; })) {
            return std::nullopt;
        }
        return answer_;
    }
    bool done() const {
        std::lock_guard lock(mutex_);
        return done_;
    }

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    Answer answer_;
    bool done_ = false;
};

// A responder that records every answer it is given into its slot.
class RecordingResponder final : public Responder {
  public:
    explicit RecordingResponder(std::shared_ptr<AnswerSlot> slot) : slot_(std::move(slot)) {}
    ~RecordingResponder() override {
        if (!answered_) {
            slot_->dropped();
        }
    }

    void resolve(std::string json) override { give(Answer::Kind::resolved, std::move(json)); }
    void resolve_shared(std::shared_ptr<const std::string> json) override {
        answered_ = true;
        std::string text = *json;
        slot_->put(Answer::Kind::resolved, std::move(text), std::move(json));
    }
    void reject_json(std::string json) override {
        give(Answer::Kind::rejected_json, std::move(json));
    }
    void reject_text(std::string text) override {
        give(Answer::Kind::rejected_text, std::move(text));
    }

  private:
    void give(Answer::Kind kind, std::string text) {
        answered_ = true;
        slot_->put(kind, std::move(text));
    }

    std::shared_ptr<AnswerSlot> slot_;
    bool answered_ = false;
};

}  // namespace qm::test
