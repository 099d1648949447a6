/*
 * Implements a channel of wake-ups as counters under one mutex, in a state that both ends share. A
 * send raises the pending count, a wait takes one off it, and the number of senders tells the
 * waiter whether more can come. Whichever end goes last frees the state.
 */
#include "clipboard/wake_channel.hpp"

namespace qm {

WakeSender::WakeSender(std::shared_ptr<detail::WakeState> state) : state_(std::move(state)) {
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
}

WakeSender::WakeSender(const WakeSender& other) : WakeSender(other.state_) {}

WakeSender::~WakeSender() {
    // A moved-from sender has handed its state, and its place in the count, to the new one, so it
    // must not lower the count again.
    if (!state_) {
        return;
    }
    {
        std::lock_guard lock(state_->mutex);
        --state_->senders;
    }
    state_->changed.notify_all();
}

bool WakeSender::send() const {
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->receiver) {
            return false;
        }
        ++state_->pending;
    }
    state_->changed.notify_all();
    return true;
}

std::size_t WakeSender::waiting_receivers() const {
    std::lock_guard lock(state_->mutex);
    return state_->waiting;
}

WakeReceiver::~WakeReceiver() {
    if (state_) {
        std::lock_guard lock(state_->mutex);
        state_->receiver = false;
        state_->pending = 0;
    }
}

WakeResult WakeReceiver::wait_for(std::chrono::nanoseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock lock(state_->mutex);
    // Counted while the lock is held, so others see the count only once the wait has let go of it.
    ++state_->waiting;
    const bool woken = state_->changed.wait_until(
        lock, deadline, [&] { return state_->pending > 0 || state_->senders == 0; });
    --state_->waiting;
    // Tested before `woken`, because messages outlive their senders: with two pending and no
    // sender left, two calls return `message` and the third `closed`.
    if (state_->pending > 0) {
        --state_->pending;
        return WakeResult::message;
    }
    return woken ? WakeResult::closed : WakeResult::timeout;
}

std::pair<WakeSender, WakeReceiver> make_wake_channel() {
    auto state = std::make_shared<detail::WakeState>();
    WakeSender sender(state);
    return {std::move(sender), WakeReceiver(std::move(state))};
}

}  // namespace qm
