// A program that takes the exit signals first thing, as the program's own main does, for the tests
// that start a process with some of them ignored (as nohup or a shell script starts one):
//   exit_signals_probe [NAME…]   NAME (TERM, INT or HUP): a handler of the probe's own catches
//                                that signal from before the exit signals are taken
// It writes a line for each exit signal, "NAME ACTION BLOCKING", where ACTION is "taken" (the exit
// signals catch it), "own", "ignored" or "default" and BLOCKING is "blocked" or "unblocked" in its
// main thread; then "ready". Its own handler writes "own NAME" for each signal it catches. It ends
// once the exit signals have taken one ("asked to end", status 0), or once its standard input has
// ended with none taken ("not asked", status 1).

#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <iterator>
#include <string_view>

#include "session/exit_signals.hpp"

namespace {

struct ExitSignal {
    int number;
    std::string_view name;
    std::string_view own_line;  // written by the probe's own handler
};

constexpr ExitSignal exit_signals[] = {
    {SIGTERM, "TERM", "own TERM\n"},
    {SIGINT, "INT", "own INT\n"},
    {SIGHUP, "HUP", "own HUP\n"},
};

void own_handler(int number) {
    for (const auto& signal : exit_signals) {
        if (signal.number == number) {
            (void)::write(STDOUT_FILENO, signal.own_line.data(), signal.own_line.size());
        }
    }
}

std::string_view action_of(int number) {
    struct sigaction action {};
    ::sigaction(number, nullptr, &action);
    if ((action.sa_flags & SA_SIGINFO) == 0) {
        if (action.sa_handler == SIG_IGN) {
            return "ignored";
        }
        if (action.sa_handler == SIG_DFL) {
            return "default";
        }
        if (action.sa_handler == own_handler) {
            return "own";
        }
    }
    return "taken";
}

void say(std::string_view line) {
    std::printf("%.*s\n", static_cast<int>(line.size()), line.data());
    std::fflush(stdout);
}

// Until the exit signals have taken one or standard input has ended.
void wait_for_the_end(const qm::session::ExitSignals& signals) {
    pollfd entries[] = {{signals.descriptor(), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    while (true) {
        if (::poll(entries, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;  // the probe's own handler ran on this thread
            }
            return;
        }
        if ((entries[0].revents & POLLIN) != 0) {
            return;
        }
        if (entries[1].revents != 0) {
            char byte = 0;
            if (::read(STDIN_FILENO, &byte, 1) <= 0) {
                return;
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view name = argv[i];
        const auto* found =
            std::find_if(std::begin(exit_signals), std::end(exit_signals),
                         [&](const ExitSignal& signal) { return signal.name == name; });
        if (found == std::end(exit_signals)) {
            return 64;
        }
        struct sigaction action {};
        action.sa_handler = own_handler;
        action.sa_flags = SA_RESTART;
        ::sigaction(found->number, &action, nullptr);
    }

    const auto signals = qm::session::ExitSignals::take();
    if (!signals) {
        say(signals.error());
        return 2;
    }
    sigset_t blocked;
    ::pthread_sigmask(SIG_BLOCK, nullptr, &blocked);
    for (const auto& signal : exit_signals) {
        const std::string_view action = action_of(signal.number);
        const std::string_view blocking =
            sigismember(&blocked, signal.number) == 1 ? "blocked" : "unblocked";
        std::printf("%.*s %.*s %.*s\n", static_cast<int>(signal.name.size()), signal.name.data(),
                    static_cast<int>(action.size()), action.data(),
                    static_cast<int>(blocking.size()), blocking.data());
    }
    say("ready");

    wait_for_the_end(*signals);
    if (signals->consume()) {
        say("asked to end");
        return 0;
    }
    say("not asked");
    return 1;
}
