#pragma once

// Test helpers for code that needs an X display: a private Xvfb server and child processes run
// with explicit argument vectors (no shell), fed from and read into memory.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace qm::test {

struct ProcessResult {
    int exit_code = -1;  // -1 when killed or not started
    bool timed_out = false;
    std::string output;
};

namespace detail {

struct Pipe {
    int read = -1;
    int write = -1;
    Pipe() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe2 failed");
        }
        read = fds[0];
        write = fds[1];
    }
    ~Pipe() {
        close_read();
        close_write();
    }
    void close_read() {
        if (read >= 0) {
            ::close(read);
            read = -1;
        }
    }
    void close_write() {
        if (write >= 0) {
            ::close(write);
            write = -1;
        }
    }
};

inline std::vector<char*> c_argv(const std::vector<std::string>& argv) {
    std::vector<char*> out;
    for (const auto& arg : argv) {
        out.push_back(const_cast<char*>(arg.c_str()));
    }
    out.push_back(nullptr);
    return out;
}

// Waits for `pid` until `deadline`; kills it when the deadline passes.
inline int wait_for(pid_t pid, std::chrono::steady_clock::time_point deadline, bool* killed) {
    int status = 0;
    while (true) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        if (done < 0) {
            return -1;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            *killed = true;
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace detail

// Runs `argv` (argv[0] looked up on PATH) with `input` on its standard input; standard output is
// captured when `capture` is set, else discarded. Killed when it outlives `timeout`.
inline ProcessResult run_process(const std::vector<std::string>& argv, std::string_view input,
                                 bool capture,
                                 std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    detail::Pipe in;
    detail::Pipe out;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in.read, 0);
    if (capture) {
        posix_spawn_file_actions_adddup2(&actions, out.write, 1);
    } else {
        // xclip -i leaves a process behind that serves the selection; it must not hold our
        // output streams.
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    auto args = detail::c_argv(argv);
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ProcessResult result;
    if (spawned != 0) {
        return result;
    }
    in.close_read();
    out.close_write();
    const auto deadline = std::chrono::steady_clock::now() + timeout;

    // A child that stops reading must not kill the test with SIGPIPE.
    ::signal(SIGPIPE, SIG_IGN);
    std::thread feeder([fd = std::exchange(in.write, -1), input] {
        std::size_t done = 0;
        while (done < input.size()) {
            const auto n = ::write(fd, input.data() + done, input.size() - done);
            if (n <= 0) {
                break;
            }
            done += static_cast<std::size_t>(n);
        }
        ::close(fd);
    });
    if (capture) {
        char buffer[65536];
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd fd{out.read, POLLIN, 0};
            if (::poll(&fd, 1, 50) <= 0) {
                continue;
            }
            const auto n = ::read(out.read, buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            result.output.append(buffer, static_cast<std::size_t>(n));
        }
    }
    bool killed = false;
    result.exit_code = detail::wait_for(pid, deadline, &killed);
    result.timed_out = killed;
    // Once the child is gone its end of the pipe is closed, so the feeder's writes fail and it
    // ends.
    feeder.join();
    return result;
}

// `xclip -selection clipboard -o [-t target]`: what the clipboard gives an ordinary client.
inline ProcessResult xclip_out(const std::string& target = {}) {
    std::vector<std::string> argv = {"xclip", "-selection", "clipboard", "-o"};
    if (!target.empty()) {
        argv.insert(argv.end(), {"-t", target});
    }
    return run_process(argv, {}, true);
}

// `xclip -selection clipboard -i [-t target]`: xclip takes the clipboard with `data` and keeps
// serving it from a background process of its own; this returns once it owns the selection.
inline ProcessResult xclip_in(std::string_view data, const std::string& target = {}) {
    std::vector<std::string> argv = {"xclip", "-selection", "clipboard", "-i"};
    if (!target.empty()) {
        argv.insert(argv.end(), {"-t", target});
    }
    return run_process(argv, data, false);
}

// A private Xvfb on a display number of its own choosing (-displayfd), with `extra_arguments`
// (for example {"-extension", "XFIXES"} to run it without that extension); killed on destruction.
class XvfbServer {
  public:
    explicit XvfbServer(const std::vector<std::string>& extra_arguments = {}) {
        detail::Pipe number;
        const std::string fd_text = std::to_string(number.write);
        // The descriptor is passed on by number, so it must survive the exec.
        ::fcntl(number.write, F_SETFD, 0);
        std::vector<std::string> argv = {"Xvfb",    "-displayfd", fd_text,       "-nolisten", "tcp",
                                         "-screen", "0",          "1280x800x24", "-noreset"};
        argv.insert(argv.end(), extra_arguments.begin(), extra_arguments.end());
        auto args = detail::c_argv(argv);
        pid_ = ::fork();
        if (pid_ == 0) {
            // The server goes with the test program, even when that one crashes.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            const int quiet = ::open("/dev/null", O_WRONLY);
            ::dup2(quiet, 1);
            ::dup2(quiet, 2);
            ::execvp("Xvfb", args.data());
            ::_exit(127);
        }
        number.close_write();
        if (pid_ < 0) {
            throw std::runtime_error("cannot start Xvfb");
        }
        std::string text;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (text.find('\n') == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            pollfd fd{number.read, POLLIN, 0};
            if (::poll(&fd, 1, 100) <= 0) {
                continue;
            }
            char buffer[32];
            const auto n = ::read(number.read, buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            text.append(buffer, static_cast<std::size_t>(n));
        }
        if (text.find('\n') == std::string::npos) {
            stop();
            throw std::runtime_error("Xvfb did not report its display");
        }
        display_.push_back(':');
        display_ += std::to_string(std::stoi(text));
    }
    ~XvfbServer() { stop(); }
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    const std::string& display() const { return display_; }
    pid_t pid() const { return pid_; }

    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            bool killed = false;
            detail::wait_for(pid_, std::chrono::steady_clock::now() + std::chrono::seconds(5),
                             &killed);
            pid_ = -1;
        }
    }

  private:
    pid_t pid_ = -1;
    std::string display_;
};

}  // namespace qm::test
