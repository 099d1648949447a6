#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace qm {

enum class ContentKind : std::uint32_t { text = 0, image = 1 };

// How long a write of the program's own is recognised on the pasteboard.
inline constexpr std::chrono::seconds own_write_window{2};

// One write of the program's own: its kind, its content key and the instant of the monotonic
// clock at which it stops matching.
struct Recorded {
    ContentKind kind;
    std::string key;
    std::chrono::nanoseconds deadline;
};

// The last write of the program's own, if any, shared by the pasteboard writer and the capture
// thread. Time is taken from the monotonic clock, which does not advance while the machine sleeps
// and ignores changes of the wall clock.
class OwnWrites {
  public:
    using Clock = std::function<std::chrono::nanoseconds()>;

    OwnWrites();
    // For tests: a clock of the caller's choosing in place of the monotonic clock.
    explicit OwnWrites(Clock clock);

    OwnWrites(const OwnWrites&) = delete;
    OwnWrites& operator=(const OwnWrites&) = delete;

  private:
    friend void record_write(OwnWrites& own_writes, ContentKind kind, std::string key);
    friend bool is_recent_write(OwnWrites& own_writes, ContentKind kind, std::string_view key);

    Clock clock_;
    std::mutex mutex_;
    std::optional<Recorded> last_;
};

// The monotonic clock's current instant (CLOCK_MONOTONIC).
std::chrono::nanoseconds monotonic_now();

// Replaces the record with this write; it matches for the next two seconds.
void record_write(OwnWrites& own_writes, ContentKind kind, std::string key);

// Whether the last own write was of this kind and key and is less than two seconds old. The record
// is left as it is: it matches any number of times until it expires.
bool is_recent_write(OwnWrites& own_writes, ContentKind kind, std::string_view key);

}  // namespace qm
