#pragma once

#include <expected>
#include <string>

namespace qm::session {

// The signals by which the system asks a program to end: SIGTERM (logout, shutdown), SIGINT (a
// terminal's Control+C) and SIGHUP (the terminal or the session went away).
//
// `take` catches the three for the rest of the process's life: from then on none of them ends the
// process; each is counted on one descriptor, which an event loop watches and which the process
// reads when it likes (before its loop runs, for instance). One that arrives while nobody reads
// any more, as the process shuts down, changes nothing. Call it first thing in `main`.
//
// They are caught, not blocked: a program that this process starts (the web view's processes)
// gets them back in their usual form, and no thread of the process needs a mask of its own.
class ExitSignals {
  public:
    // The process's exit signals: the first call catches them, later calls give the same source.
    // Fails only when the descriptor cannot be made; the signals are left as they were then.
    static std::expected<ExitSignals, std::string> take();

    // Readable while one of the signals has arrived since the last `arrived`: for an event loop.
    int descriptor() const { return descriptor_; }
    // Whether one of them has arrived since the last call; never waits. Any thread.
    bool arrived() const;

  private:
    explicit ExitSignals(int descriptor) : descriptor_(descriptor) {}

    int descriptor_;
};

}  // namespace qm::session
