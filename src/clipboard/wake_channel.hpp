#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>

namespace qm {

namespace detail {
struct WakeState {
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t pending = 0;
    std::size_t senders = 0;
    std::size_t waiting = 0;  // receivers asleep in wait_for, with no message queued
    bool receiver = true;
};
}  // namespace detail

// The sending end of an unbounded channel of empty wake-up messages. Copies are further sending
// ends; the channel closes when the last one is gone.
class WakeSender {
  public:
    explicit WakeSender(std::shared_ptr<detail::WakeState> state);
    WakeSender(const WakeSender& other);
    WakeSender(WakeSender&& other) noexcept : state_(std::move(other.state_)) {}
    WakeSender& operator=(const WakeSender&) = delete;
    WakeSender& operator=(WakeSender&&) = delete;
    ~WakeSender();

    // Queues one message; false when nobody can receive it any more.
    bool send() const;
    // How many receivers wait for a message right now: they found none queued and sleep in
    // `wait_for` until one comes, the channel closes or their time runs out. For tests that must
    // see the receiver wait before they send.
    std::size_t waiting_receivers() const;

  private:
    std::shared_ptr<detail::WakeState> state_;
};

enum class WakeResult { message, timeout, closed };

// The receiving end: waits for one message at a time.
class WakeReceiver {
  public:
    explicit WakeReceiver(std::shared_ptr<detail::WakeState> state) : state_(std::move(state)) {}
    WakeReceiver(WakeReceiver&&) noexcept = default;
    WakeReceiver& operator=(WakeReceiver&&) noexcept = default;
    WakeReceiver(const WakeReceiver&) = delete;
    WakeReceiver& operator=(const WakeReceiver&) = delete;
    ~WakeReceiver();

    // Takes one queued message, waiting at most `timeout` for one. Queued messages are delivered
    // even after the last sender is gone; only then does the channel report that it is closed.
    WakeResult wait_for(std::chrono::nanoseconds timeout);

  private:
    std::shared_ptr<detail::WakeState> state_;
};

std::pair<WakeSender, WakeReceiver> make_wake_channel();

}  // namespace qm
