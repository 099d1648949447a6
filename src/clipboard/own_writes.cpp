/*
 * Remembers the latest own write with a deadline, so that a later look at the pasteboard can be
 * matched against it. Both functions read the clock and the record under one mutex.
 */
#include "clipboard/own_writes.hpp"

#include <time.h>

#include <utility>

namespace qm {

std::chrono::nanoseconds monotonic_now() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

OwnWrites::OwnWrites() : OwnWrites(Clock(monotonic_now)) {}

OwnWrites::OwnWrites(Clock clock) : clock_(std::move(clock)) {}

void record_write(OwnWrites& own_writes, ContentKind kind, std::string key) {
    std::lock_guard lock(own_writes.mutex_);
    const auto deadline = own_writes.clock_() + own_write_window;
    own_writes.last_ = Recorded{kind, std::move(key), deadline};
}

bool is_recent_write(OwnWrites& own_writes, ContentKind kind, std::string_view key) {
    std::lock_guard lock(own_writes.mutex_);
    if (!own_writes.last_) {
        return false;
    }
    const Recorded& last = *own_writes.last_;
    // The deadline itself is excluded: a write recorded at 10 s matches at 11.9 s but not at 12 s.
    return own_writes.clock_() < last.deadline && last.kind == kind && last.key == key;
}

}  // namespace qm
