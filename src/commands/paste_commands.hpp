#pragma once

#include <expected>
#include <string>
#include <vector>

#include "clipboard/writer.hpp"
#include "commands/invocation.hpp"
#include "runtime/task.hpp"
#include "store/history.hpp"

namespace qm {

// Writes the entries to the pasteboard, marks them as used, hides the window and the application
// and sends the paste keystroke, all under the writer's write lock: no other staging or paste can
// replace the content between the write and the keystroke. A failure stops the sequence where it
// happens and leaves what the earlier steps did.
rt::Task<std::expected<void, AppError>> paste_selection(const NativeClipboard& clipboard,
                                                        const History& history, Window& window,
                                                        Application& app,
                                                        const std::vector<std::string>& ids);

}  // namespace qm

// The commands that put entries on the pasteboard.
namespace qm::commands {

rt::Task<void> stage_selection(Invocation& call);
rt::Task<void> paste_entries(Invocation& call);

}  // namespace qm::commands
