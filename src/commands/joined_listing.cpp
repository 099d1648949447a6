#include "commands/joined_listing.hpp"

#include <functional>
#include <utility>

#include "store/history.hpp"
#include "store/listing.hpp"

namespace qm {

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
        listing_->set(std::move(outcome));  // the first outcome counts
    }

  private:
    ListingJoins& joins_;
    std::shared_ptr<ListingJoins::Listing> listing_;
};

std::size_t ListingJoins::joined() {
    std::shared_ptr<Listing> open;
    {
        std::lock_guard lock(mutex_);
        open = open_;
    }
    return open ? open->waiting() : 0;
}

rt::Task<ListingOutcome> list_entries_json_joined(const History& history, ListingJoins& joins) {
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
        co_return co_await open->async_wait();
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
