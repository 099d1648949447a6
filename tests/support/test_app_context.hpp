#pragma once

// The application context of the shell's tests: the program's own configuration around the test's
// page, so that the shell is tested with the window, the policy and the capability it runs with.

#include <utility>

#include "app/configuration.hpp"
#include "shell/app_context.hpp"
#include "shell/web/embedded_assets.hpp"

namespace qm::test {

inline shell::AppContext app_context(shell::EmbeddedAssets assets) {
    return build_app_context(std::move(assets));
}

}  // namespace qm::test
