#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <mutex>
#include <string>

#include "error/app_error.hpp"
#include "runtime/shared_result.hpp"
#include "runtime/task.hpp"

namespace qm {

struct History;

// A listing's JSON text, shared by every call that joined the listing: one text, not a copy each.
using ListingText = std::shared_ptr<const std::string>;
using ListingOutcome = std::expected<ListingText, AppError>;

// The listing of a history that calls may still join, if any (see list_entries_json_joined). The
// program keeps one for its history, beside it as shared state; "list_history" takes both.
class ListingJoins {
  public:
    ListingJoins() = default;
    ListingJoins(const ListingJoins&) = delete;
    ListingJoins& operator=(const ListingJoins&) = delete;

    // Test hook: how many calls have joined the listing that may still be joined, right now (the
    // call that started it not counted).
    std::size_t joined();

  private:
    friend rt::Task<ListingOutcome> list_entries_json_joined(const History& history,
                                                             ListingJoins& joins);
    friend class ListingLead;

    // One listing's outcome, which the calls that joined it wait for.
    using Listing = rt::SharedResult<ListingOutcome>;

    std::mutex mutex_;
    std::shared_ptr<Listing> open_;  // has not begun to read: calls may join it
};

// The history's listing as JSON (list_entries_json), for a call made now; `joins` holds the
// history's listing that calls may still join. A call that comes while
// a listing has not yet begun to read joins it: it gets that listing's text, the very same one,
// or its failure. Any other call starts a listing of its own, which the calls after it may join
// until it begins to read. A listing begins to read once it holds the store's connection, before
// its first statement: it sees every change committed before any of its calls came, and no call
// that comes later joins it. The pruning and the orphan cleanup are the listing's, done once for
// all of its calls.
rt::Task<ListingOutcome> list_entries_json_joined(const History& history, ListingJoins& joins);

}  // namespace qm
