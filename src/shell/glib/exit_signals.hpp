#pragma once

#include <functional>
#include <vector>

namespace qm::shell {

// The signals by which the system asks a program to end: SIGTERM (logout, shutdown), SIGINT (a
// terminal's Control+C) and SIGHUP (the terminal or the session went away). While an object lives,
// each of them runs `on_signal` on the main thread, from the GLib main loop, instead of ending the
// process at once; a signal that arrives while the loop is busy waits for it. Main thread only.
class ExitSignals {
  public:
    explicit ExitSignals(std::function<void()> on_signal);
    ~ExitSignals();
    ExitSignals(const ExitSignals&) = delete;
    ExitSignals& operator=(const ExitSignals&) = delete;

  private:
    std::function<void()> on_signal_;
    std::vector<unsigned> sources_;
};

}  // namespace qm::shell
