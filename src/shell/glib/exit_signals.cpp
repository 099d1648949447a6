/*
 * Turns three termination signals into GLib main loop sources that share one callback and last as
 * long as the object.
 */
#include "shell/glib/exit_signals.hpp"

#include <glib-unix.h>
#include <glib.h>

#include <csignal>
#include <utility>

namespace qm::shell {

ExitSignals::ExitSignals(std::function<void()> on_signal) : on_signal_(std::move(on_signal)) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        sources_.push_back(g_unix_signal_add(
            signal,
            [](gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_CONTINUE;
            },
            &on_signal_));
    }
}

ExitSignals::~ExitSignals() {
    // The sources point at `on_signal_`, so they must go before it is destroyed.
    for (const unsigned source : sources_) {
        g_source_remove(source);
    }
}

}  // namespace qm::shell
