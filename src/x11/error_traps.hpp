#pragma once

#include <X11/Xlib.h>

#include <atomic>

#include "x11/error_handlers.hpp"

namespace qm::x11 {

// Xlib reports protocol errors and a lost connection through process-wide handlers whose defaults
// print and exit. Connections registered here get handlers that record instead: a protocol error
// (a requestor window that went away mid-transfer, for instance) is ignored, and a lost connection
// sets `broken` so that the connection's owner stops using it. Connections of other code keep the
// handlers that were installed before ours. The handlers must be in place (install_error_handlers)
// before the first connection is registered.
void register_connection(Display* display, std::atomic<bool>* broken);
// Takes the connection's trap away; its later errors go to the handlers installed before ours.
void unregister_connection(Display* display);

// Ends a registered connection: the errors of requests still on their way reach its trap, then the
// trap is taken away and the connection closed. The trap goes before Xlib frees the connection, so
// that a connection another thread opens meanwhile, which may get the same address, keeps its own.
void close_connection(Display* display, const std::atomic<bool>& broken);

}  // namespace qm::x11
