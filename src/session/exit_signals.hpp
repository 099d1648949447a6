#pragma once

#include <expected>
#include <string>

namespace qm::session {

// The signals by which the system asks a program to end: SIGTERM (logout, shutdown), SIGINT (a
// terminal's Control+C) and SIGHUP (the terminal or the session went away).
//
// `take` catches those of the three that are at their default action when it runs, for the rest
// of the process's life: from then on none of them ends the process; each is counted on one
// descriptor, which an event loop watches and which the process consumes when it likes (before
// its loop runs, for instance). One that arrives while nobody reads any more, as the process shuts
// down, changes nothing. Call it first thing in `main`, before any other thread exists.
//
// The others are not the process's to take, and `take` leaves them exactly as it finds them (their
// action, and whether the calling thread blocks them):
// - One that the process was started ignoring stays ignored, as the convention goes: under
//   `nohup` a hang-up, and in the background job of a shell script a Control+C, neither ends the
//   process nor is counted, and the programs it starts inherit it ignored.
// - One that a handler of this process catches already (installed before `main`, by a library)
//   stays that handler's: whoever installed it decides what it does.
//
// The taken ones are blocked in the calling thread, and so in every thread it starts from then on
// and in every program those threads start (the web view's processes, which share the program's
// process group): a signal sent to the whole group (a terminal's Control+C, a session's hang-up, a
// service manager's stop) reaches the process alone, through one thread of its own that `take`
// starts with them unblocked, and the programs it started end when it does. A signal sent to one
// thread of the process with `raise` or `pthread_kill` stays pending there.
class ExitSignals {
  public:
    // The process's exit signals: the first call catches those at their default action, later
    // calls give the same source. Fails when the descriptor or the thread cannot be made; the
    // signals are left as they were then.
    static std::expected<ExitSignals, std::string> take();

    // Readable while one of the taken signals has arrived since the last `consume`: for an event
    // loop.
    int descriptor() const { return descriptor_; }
    // Whether one of them has arrived since the last `consume`, which stays so; never waits. Any
    // thread.
    bool pending() const;
    // Takes the ones that have arrived since the last call: whether there were any. Never waits.
    // Any thread.
    bool consume() const;

  private:
    explicit ExitSignals(int descriptor) : descriptor_(descriptor) {}

    int descriptor_;
};

}  // namespace qm::session
