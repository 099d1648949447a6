#pragma once

namespace qm::x11 {

// Puts the handlers of the X error traps (error_traps.hpp) in place for the whole process. Xlib's
// handlers are process-wide and GDK swaps them around its own error traps on the main thread, so
// this runs there, once, right after the toolkit has opened its display and before any other
// thread opens a connection; GDK then keeps them as the handlers it restores. Later calls do
// nothing.
void install_error_handlers();

}  // namespace qm::x11
