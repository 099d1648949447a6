#pragma once

#include "commands/invocation.hpp"

// The history commands: each decodes its arguments, takes the store and runs one store operation,
// whose result or error is the answer. They add no check and no event of their own.
namespace qm::commands {

void list_history(Invocation& call);
void capture_text(Invocation& call);
void edit_text(Invocation& call);
void delete_history(Invocation& call);
void set_pinned(Invocation& call);
void clear_history(Invocation& call);

}  // namespace qm::commands
