#include "commands/paste_commands.hpp"

#include <mutex>

#include "commands/paste_keystroke.hpp"
#include "store/selected_entries.hpp"

namespace qm {

std::expected<void, AppError> paste_selection(const NativeClipboard& clipboard,
                                              const History& history, Window& window,
                                              Application& app,
                                              const std::vector<std::string>& ids) {
    // Taken first: the store's locks come after it, and none of their holders waits for it.
    const std::unique_lock write_lock(*clipboard.write_lock);
    if (auto written = write_entries(clipboard, history, ids); !written) {
        return written;
    }
    if (auto marked = mark_used(history, ids); !marked) {
        return marked;
    }
    return hide_and_paste(window, app);
}

}  // namespace qm

namespace qm::commands {

void stage_selection(Invocation& call) {
    if (const auto inputs = call.take(TextListArgument{"ids"}, SharedState<History>{"history"},
                                      SharedState<NativeClipboard>{"clipboard"})) {
        const auto& [ids, history, clipboard] = *inputs;
        call.answer(stage_entries(*clipboard, *history, ids));
    }
}

void paste_entries(Invocation& call) {
    if (const auto inputs =
            call.take(TextListArgument{"ids"}, CallingWindow{}, SharedState<History>{"history"},
                      SharedState<NativeClipboard>{"clipboard"})) {
        const auto& [ids, window, history, clipboard] = *inputs;
        call.answer(paste_selection(*clipboard, *history, *window, call.app(), ids));
    }
}

}  // namespace qm::commands
