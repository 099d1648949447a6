#include "store/joined_listing.hpp"

#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "runtime/resume.hpp"
#include "store/history.hpp"
#include "store/listing.hpp"

namespace qm {

struct ListingJoins::Listing {
    using Waiter = std::move_only_function<void(ListingOutcome)>;

    // Gives `waiter` the outcome: at once when the listing has ended, else when it ends.
    void wait(Waiter waiter) {
        {
            std::lock_guard lock(mutex);
            if (!outcome) {
                waiters.push_back(std::move(waiter));
                return;
            }
        }
        waiter(*outcome);
    }

    // The first outcome counts.
    void end(ListingOutcome result) {
        std::vector<Waiter> joined;
        {
            std::lock_guard lock(mutex);
            if (outcome) {
                return;
            }
            outcome = std::move(result);
            joined.swap(waiters);
        }
        for (auto& waiter : joined) {
            waiter(*outcome);
        }
    }

    std::size_t waiting() {
        std::lock_guard lock(mutex);
        return waiters.size();
    }

    std::mutex mutex;
    std::optional<ListingOutcome> outcome;  // set once, then never changed
    std::vector<Waiter> waiters;
};

// The call that started a listing: closes it to later calls once it begins to read, and hands its
// outcome to the calls that joined. A listing that ends otherwise (its task destroyed, out of
// memory) fails for them as a read of the history fails.
class ListingLead {
  public:
    ListingLead(ListingJoins& joins, std::shared_ptr<ListingJoins::Listing> listing)
        : joins_(joins), listing_(std::move(listing)) {}
    ~ListingLead() { end(std::unexpected(AppError::storage(read_history_failed_message))); }
    ListingLead(const ListingLead&) = delete;
    ListingLead& operator=(const ListingLead&) = delete;

    void close() {
        std::lock_guard lock(joins_.mutex_);
        if (joins_.open_ == listing_) {
            joins_.open_.reset();
        }
    }

    void end(ListingOutcome outcome) {
        close();
        listing_->end(std::move(outcome));
    }

  private:
    ListingJoins& joins_;
    std::shared_ptr<ListingJoins::Listing> listing_;
};

namespace {

// Waits for the outcome of `listing`, suspended: holds no thread meanwhile.
rt::Task<ListingOutcome> outcome_of(std::shared_ptr<ListingJoins::Listing> listing) {
    co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(ListingOutcome)>(
        [&listing](auto handler) {
            listing->wait([resume = rt::detail::Resume<ListingOutcome>(std::move(handler))](
                              ListingOutcome outcome) mutable { resume(std::move(outcome)); });
        },
        asio::use_awaitable);
}

}  // namespace

ListingJoins::ListingJoins() = default;
ListingJoins::~ListingJoins() = default;

std::size_t ListingJoins::joined() {
    std::shared_ptr<Listing> open;
    {
        std::lock_guard lock(mutex_);
        open = open_;
    }
    return open ? open->waiting() : 0;
}

rt::Task<ListingOutcome> list_entries_json_joined(const History& history) {
    ListingJoins& joins = *history.listings;
    std::shared_ptr<ListingJoins::Listing> open;
    std::shared_ptr<ListingJoins::Listing> mine;
    {
        std::lock_guard lock(joins.mutex_);
        if (joins.open_) {
            open = joins.open_;
        } else {
            mine = std::make_shared<ListingJoins::Listing>();
            joins.open_ = mine;
        }
    }
    if (open) {
        co_return co_await outcome_of(std::move(open));
    }
    ListingLead lead(joins, std::move(mine));
    const std::function<void()> began = [&lead] { lead.close(); };
    auto json = co_await list_entries_json(history, began);
    ListingOutcome outcome =
        json ? ListingOutcome(std::make_shared<const std::string>(std::move(*json)))
             : ListingOutcome(std::unexpected(std::move(json.error())));
    lead.end(outcome);
    co_return outcome;
}

}  // namespace qm
