#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/event_sink.hpp"

namespace qm::test {

struct RecordedEvent {
    std::string name;
    std::string payload;

    bool operator==(const RecordedEvent&) const = default;
};

// An event sink that keeps every event in order of emission.
class RecordingSink final : public EventSink {
  public:
    void emit(std::string_view event, std::string json_payload) override {
        {
            std::lock_guard lock(mutex_);
            events_.push_back({std::string(event), std::move(json_payload)});
        }
        changed_.notify_all();
    }

    std::vector<RecordedEvent> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }

    // The payloads of the events with this name, in order.
    std::vector<std::string> payloads(std::string_view name) const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> found;
        for (const auto& event : events_) {
            if (event.name == name) {
                found.push_back(event.payload);
            }
        }
        return found;
    }

    std::size_t count(std::string_view name) const { return payloads(name).size(); }

    // Waits until at least `wanted` events with this name have been emitted.
    bool wait_for(std::string_view name, std::size_t wanted,
                  std::chrono::milliseconds timeout = std::chrono::seconds(5)) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] {
            std::size_t seen = 0;
            for (const auto& event : events_) {
                seen += event.name == name ? 1 : 0;
            }
            return seen >= wanted;
        });
    }

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<RecordedEvent> events_;
};

}  // namespace qm::test
