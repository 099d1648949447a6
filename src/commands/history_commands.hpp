#pragma once

#include "commands/invocation.hpp"
#include "runtime/task.hpp"

// The history commands: each decodes its arguments, takes the store and runs one store operation,
// whose result or error is the answer. They add no check and no event of their own.
namespace qm::commands {

rt::Task<void> list_history(Invocation& call);
rt::Task<void> capture_text(Invocation& call);
rt::Task<void> edit_text(Invocation& call);
rt::Task<void> delete_history(Invocation& call);
rt::Task<void> set_pinned(Invocation& call);
rt::Task<void> clear_history(Invocation& call);

}  // namespace qm::commands
