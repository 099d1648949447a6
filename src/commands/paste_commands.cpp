/*
 * Puts selected history entries on the clipboard and, for a paste, goes on to hide the program and
 * send the keystroke. Both commands take their inputs from the call first; when that fails, take
 * has already refused the call and they simply end.
 */
#include "commands/paste_commands.hpp"

#include "commands/paste_keystroke.hpp"
#include "store/selected_entries.hpp"

namespace qm {

rt::Task<std::expected<void, AppError>> paste_selection(const NativeClipboard& clipboard,
                                                        const History& history, Window& window,
                                                        Application& app,
                                                        const std::vector<std::string>& ids) {
    // Taken first: the store's locks come after it, and none of their holders waits for it.
    const auto write_lock = co_await clipboard.write_lock->async_lock();
    if (auto written = co_await write_entries(clipboard, history, ids); !written) {
        co_return written;
    }
    // Runs only once the write has succeeded, so entries that failed to reach the clipboard are
    // not marked.
    if (auto marked = mark_used(history, ids); !marked) {
        co_return marked;
    }
    // Awaited here rather than handed back as a task, so write_lock lives until the keystroke was
    // sent or failed.
    co_return co_await hide_and_paste(window, app);
}

}  // namespace qm

namespace qm::commands {

rt::Task<void> stage_selection(Invocation& call) {
    if (const auto inputs = call.take(TextListArgument{"ids"}, SharedState<History>{"history"},
                                      SharedState<NativeClipboard>{"clipboard"})) {
        const auto& [ids, history, clipboard] = *inputs;
        call.answer(co_await stage_entries(*clipboard, *history, ids));
    }
}

rt::Task<void> paste_entries(Invocation& call) {
    if (const auto inputs =
            call.take(TextListArgument{"ids"}, CallingWindow{}, SharedState<History>{"history"},
                      SharedState<NativeClipboard>{"clipboard"})) {
        // These refer into inputs, whose shared pointers keep the objects alive while the task is
        // suspended.
        const auto& [ids, window, history, clipboard] = *inputs;
        call.answer(co_await paste_selection(*clipboard, *history, *window, call.app(), ids));
    }
}

}  // namespace qm::commands
