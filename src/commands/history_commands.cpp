#include "commands/history_commands.hpp"

#include "store/entry_edits.hpp"
#include "store/history.hpp"
#include "store/listing.hpp"
#include "store/text_capture.hpp"

namespace qm::commands {

void list_history(Invocation& call) {
    const auto history = call.state<History>("history");
    if (!history) {
        return call.refuse(history.error());
    }
    const auto entries = list_entries(**history);
    if (!entries) {
        return call.reject(entries.error());
    }
    call.resolve(entries_to_json(*entries));
}

void capture_text(Invocation& call) {
    const auto text = call.string_argument("text");
    if (!text) {
        return call.refuse(text.error());
    }
    const auto history = call.state<History>("history");
    if (!history) {
        return call.refuse(history.error());
    }
    call.answer(insert_text(**history, *text));
}

void edit_text(Invocation& call) {
    const auto id = call.string_argument("id");
    if (!id) {
        return call.refuse(id.error());
    }
    const auto text = call.string_argument("text");
    if (!text) {
        return call.refuse(text.error());
    }
    const auto history = call.state<History>("history");
    if (!history) {
        return call.refuse(history.error());
    }
    call.answer(update_text(**history, *id, *text));
}

void delete_history(Invocation& call) {
    const auto ids = call.string_list_argument("ids");
    if (!ids) {
        return call.refuse(ids.error());
    }
    const auto history = call.state<History>("history");
    if (!history) {
        return call.refuse(history.error());
    }
    call.answer(delete_entries(**history, *ids));
}

void set_pinned(Invocation& call) {
    const auto id = call.string_argument("id");
    if (!id) {
        return call.refuse(id.error());
    }
    const auto pinned = call.boolean_argument("pinned");
    if (!pinned) {
        return call.refuse(pinned.error());
    }
    const auto history = call.state<History>("history");
    if (!history) {
        return call.refuse(history.error());
    }
    call.answer(update_pinned(**history, *id, *pinned));
}

void clear_history(Invocation& call) {
    const auto include_pinned = call.boolean_argument("includePinned");
    if (!include_pinned) {
        return call.refuse(include_pinned.error());
    }
    const auto history = call.state<History>("history");
    if (!history) {
        return call.refuse(history.error());
    }
    call.answer(clear_entries(**history, *include_pinned));
}

}  // namespace qm::commands
