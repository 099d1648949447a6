#pragma once

#include "commands/invocation.hpp"
#include "runtime/task.hpp"

// The settings and retention commands: thin over the store, except that a saved settings row
// also hands its window size to the running window.
namespace qm::commands {

rt::Task<void> get_settings(Invocation& call);
rt::Task<void> set_settings(Invocation& call);
rt::Task<void> get_retention(Invocation& call);
rt::Task<void> set_retention(Invocation& call);

}  // namespace qm::commands
