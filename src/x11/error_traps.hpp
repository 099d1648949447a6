#pragma once

#include <X11/Xlib.h>

#include <atomic>

namespace qm::x11 {

// Xlib reports protocol errors and a lost connection through process-wide handlers whose defaults
// print and exit. Connections registered here get handlers that record instead: a protocol error
// (a requestor window that went away mid-transfer, for instance) is ignored, and a lost connection
// sets `broken` so that the connection's owner stops using it. Connections of other code keep the
// handlers that were installed before ours.
void register_connection(Display* display, std::atomic<bool>* broken);
void unregister_connection(Display* display);

}  // namespace qm::x11
