#pragma once

#include <expected>
#include <string>

#include "shell/app_context.hpp"
#include "shell/web/embedded_assets.hpp"

namespace qm {

// Quillmarch's application configuration: the values of the context that the shell builds the
// application from. The shell gives the types and the mechanism (version parsing, window
// patterns, the permission check); the values are the program's own.

// Assembles the context from its literals and moves `assets` (the page) into it unchanged.
shell::AppContext build_app_context(shell::EmbeddedAssets assets);

// Runs `build_app_context` on a thread of its own with an 8 MiB stack, waits for it and hands the
// context over. Fails with "unable to create thread with 8MiB stack" when that thread cannot be
// created.
std::expected<shell::AppContext, std::string> build_app_context_on_own_thread(
    shell::EmbeddedAssets assets);

}  // namespace qm
