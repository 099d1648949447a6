/*
 * Answers the page's history calls, each with one store operation. A command takes its decoded
 * arguments and the store in one step, and when that yields nothing it ends without touching the
 * store. Otherwise the operation's outcome goes back through the call, as listing text or as plain
 * success or error.
 */
#include "commands/history_commands.hpp"

#include <utility>

#include "commands/joined_listing.hpp"
#include "store/entry_edits.hpp"
#include "store/history.hpp"
#include "store/text_capture.hpp"

namespace qm::commands {
namespace {

const SharedState<History> history_state{"history"};
const SharedState<ListingJoins> listings_state{"listings"};

}  // namespace

rt::Task<void> list_history(Invocation& call) {
    const auto inputs = call.take(history_state, listings_state);
    if (!inputs) {
        co_return;
    }
    // These names refer into `inputs`, which stays in the coroutine frame, so they remain valid
    // across the wait below.
    const auto& [history, listings] = *inputs;
    // Calls at about the same time share one listing and its text (list_entries_json_joined).
    auto json = co_await list_entries_json_joined(*history, *listings);
    if (!json) {
        co_return call.reject(json.error());
    }
    // Passes on the pointer and not a copy of the text, since joined calls share the same string.
    call.resolve_shared(std::move(*json));
}

rt::Task<void> capture_text(Invocation& call) {
    if (const auto inputs = call.take(TextArgument{"text"}, history_state)) {
        const auto& [text, history] = *inputs;
        call.answer(co_await insert_text(*history, text));
    }
}

rt::Task<void> edit_text(Invocation& call) {
    if (const auto inputs = call.take(TextArgument{"id"}, TextArgument{"text"}, history_state)) {
        const auto& [id, text, history] = *inputs;
        call.answer(update_text(*history, id, text));
    }
    // The update above is not awaited, so this statement is what makes the function a coroutine.
    // Without it, the function would be an ordinary one that ends without returning its task.
    co_return;
}

rt::Task<void> delete_history(Invocation& call) {
    if (const auto inputs = call.take(TextListArgument{"ids"}, history_state)) {
        const auto& [ids, history] = *inputs;
        call.answer(co_await delete_entries(*history, ids));
    }
}

rt::Task<void> set_pinned(Invocation& call) {
    if (const auto inputs =
            call.take(TextArgument{"id"}, BooleanArgument{"pinned"}, history_state)) {
        const auto& [id, pinned, history] = *inputs;
        call.answer(co_await update_pinned(*history, id, pinned));
    }
}

rt::Task<void> clear_history(Invocation& call) {
    if (const auto inputs = call.take(BooleanArgument{"includePinned"}, history_state)) {
        const auto& [include_pinned, history] = *inputs;
        call.answer(co_await clear_entries(*history, include_pinned));
    }
}

}  // namespace qm::commands
