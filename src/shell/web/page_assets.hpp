#pragma once

#include "shell/web/embedded_assets.hpp"

namespace qm::shell {

// The page of this build (web/dist: the document, its one script and its one stylesheet),
// Brotli-compressed when the program was built. Defined in the generated library
// qm_page_assets, which the program's executable links.
EmbeddedAssets embedded_page_assets();

}  // namespace qm::shell
