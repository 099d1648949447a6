#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace qm::test {

// The calls made on a set of fakes, in the order they were made, with the time of each, so that a
// test can check an order across window, application and keystroke.
class CallLog {
  public:
    using Clock = std::chrono::steady_clock;

    struct Entry {
        std::string call;
        Clock::time_point at;
    };

    void add(std::string call) {
        std::lock_guard lock(mutex_);
        entries_.push_back({std::move(call), Clock::now()});
    }

    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& entry : entries_) {
            out.push_back(entry.call);
        }
        return out;
    }

    // When `call` was first made; the epoch when it never was.
    Clock::time_point time_of(const std::string& call) const {
        std::lock_guard lock(mutex_);
        for (const auto& entry : entries_) {
            if (entry.call == call) {
                return entry.at;
            }
        }
        return {};
    }

    void clear() {
        std::lock_guard lock(mutex_);
        entries_.clear();
    }

  private:
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
};

}  // namespace qm::test
