#pragma once

#include <string_view>

namespace qm::shell {

// The script injected into the page at document start, before any page script: it defines
// window.__QUILLMARCH__ (invoke, transformCallback, unregisterCallback, convertFileSrc) and the
// entry through which the shell delivers events to the page's callbacks.
std::string_view bridge_script();

}  // namespace qm::shell
