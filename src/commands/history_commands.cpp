#include "commands/history_commands.hpp"

#include "store/entry_edits.hpp"
#include "store/history.hpp"
#include "store/listing.hpp"
#include "store/text_capture.hpp"

namespace qm::commands {
namespace {

const SharedState<History> history_state{"history"};

}  // namespace

void list_history(Invocation& call) {
    const auto inputs = call.take(history_state);
    if (!inputs) {
        return;
    }
    const auto& [history] = *inputs;
    const auto entries = list_entries(*history);
    if (!entries) {
        return call.reject(entries.error());
    }
    call.resolve(entries_to_json(*entries));
}

void capture_text(Invocation& call) {
    if (const auto inputs = call.take(TextArgument{"text"}, history_state)) {
        const auto& [text, history] = *inputs;
        call.answer(insert_text(*history, text));
    }
}

void edit_text(Invocation& call) {
    if (const auto inputs = call.take(TextArgument{"id"}, TextArgument{"text"}, history_state)) {
        const auto& [id, text, history] = *inputs;
        call.answer(update_text(*history, id, text));
    }
}

void delete_history(Invocation& call) {
    if (const auto inputs = call.take(TextListArgument{"ids"}, history_state)) {
        const auto& [ids, history] = *inputs;
        call.answer(delete_entries(*history, ids));
    }
}

void set_pinned(Invocation& call) {
    if (const auto inputs =
            call.take(TextArgument{"id"}, BooleanArgument{"pinned"}, history_state)) {
        const auto& [id, pinned, history] = *inputs;
        call.answer(update_pinned(*history, id, pinned));
    }
}

void clear_history(Invocation& call) {
    if (const auto inputs = call.take(BooleanArgument{"includePinned"}, history_state)) {
        const auto& [include_pinned, history] = *inputs;
        call.answer(clear_entries(*history, include_pinned));
    }
}

}  // namespace qm::commands
