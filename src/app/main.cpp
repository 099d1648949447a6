#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/entry.hpp"
#include "session/exit_signals.hpp"

int main(int argc, char** argv) {
    // First of all: from here to the process's end, SIGTERM, SIGINT and SIGHUP end the program as
    // "quit_app" does, whatever it is doing when one of them arrives; one that the program was
    // started ignoring (by nohup, say) stays ignored.
    const auto exit_signals = qm::session::ExitSignals::take();
    if (!exit_signals) {
        std::fprintf(stderr, "Quillmarch could not start: %s\n", exit_signals.error().c_str());
        return EXIT_FAILURE;
    }
    const std::vector<std::string> arguments(argv, argv + argc);
    return qm::bin_main(arguments, *exit_signals);
}
