#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>  // std::move_only_function
#include <mutex>
#include <optional>
#include <utility>

namespace qm::rt {

// A counting semaphore with a fixed number of permits whose waiters are served in arrival order.
// A waiter is a function that is given its permit; it holds no thread while it waits:
// - `acquire` calls it at once, on the calling thread, when a permit is free and nobody waits;
// - else it is queued, and the permit that is let go of next passes to the longest waiter: that
//   waiter is called on the thread that lets go, before the release returns.
// A waiter thus runs inside someone else's release: it should hand its work on (post it) and
// return. One that lets go of its permit at once passes it on in turn; the hand-overs that follow
// on one thread run one after another, not nested, so the stack does not grow with the queue.
// A waiter that throws (which no waiter of this program does on purpose: out of memory, say) loses
// its permit, which passes on: one called at once throws to the caller of `acquire`, as a plain
// call would; one called in a release is a fault, reported as a pool's failed job is (one line on
// standard error, report_waiter_exception), and the release goes on with the next waiter.
//
// The semaphore guards no data of its own. It must outlive its permits.
class FifoSemaphore {
  public:
    // Holds one permit until it is reset or destroyed; a default or moved-from permit holds
    // nothing.
    class Permit {
      public:
        Permit() = default;
        Permit(Permit&& other) noexcept : semaphore_(std::exchange(other.semaphore_, nullptr)) {}
        Permit& operator=(Permit&& other) noexcept {
            if (this != &other) {
                reset();
                semaphore_ = std::exchange(other.semaphore_, nullptr);
            }
            return *this;
        }
        ~Permit() { reset(); }

        // Lets go of the permit: the longest waiter, if any, holds it next.
        void reset() {
            if (auto* semaphore = std::exchange(semaphore_, nullptr)) {
                semaphore->release();
            }
        }
        explicit operator bool() const { return semaphore_ != nullptr; }

      private:
        friend class FifoSemaphore;
        explicit Permit(FifoSemaphore* semaphore) : semaphore_(semaphore) {}
        FifoSemaphore* semaphore_ = nullptr;
    };

    using Waiter = std::move_only_function<void(Permit)>;

    explicit FifoSemaphore(std::size_t permits);
    FifoSemaphore(const FifoSemaphore&) = delete;
    FifoSemaphore& operator=(const FifoSemaphore&) = delete;

    // Gives `waiter` a permit once one is free, behind everyone who asked before.
    void acquire(Waiter waiter);
    // A permit at once, or nothing while all are held or someone waits.
    std::optional<Permit> try_acquire();

    // Test hooks: how many permits are held, and how many callers hold or wait for one, right now.
    std::size_t held();
    std::uint64_t contenders();

  private:
    void release();
    // Calls `next` with the permit that passes to it.
    void hand_over(Waiter next);

    const std::size_t permits_;
    std::mutex mutex_;
    std::size_t held_ = 0;        // stays the same while a permit passes from holder to waiter
    std::deque<Waiter> waiters_;  // in arrival order
};

}  // namespace qm::rt
