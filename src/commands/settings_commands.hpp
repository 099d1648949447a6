#pragma once

#include "commands/invocation.hpp"

// The settings and retention commands: thin over the store, except that a saved settings row
// also hands its window size to the running window.
namespace qm::commands {

void get_settings(Invocation& call);
void set_settings(Invocation& call);
void get_retention(Invocation& call);
void set_retention(Invocation& call);

}  // namespace qm::commands
