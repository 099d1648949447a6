#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

namespace qm::shell {

// Whether the page is loaded again once its process has ended (killed for running out of memory,
// ended by the web engine's own watchdog, crashed): yes, unless it has ended more than `tries`
// times within `within`, which is a page that cannot stay up; then it is given up for the run.
class PageRecovery {
  public:
    struct Policy {
        std::size_t tries = 3;
        std::chrono::steady_clock::duration within = std::chrono::minutes(1);
    };

    PageRecovery() = default;
    explicit PageRecovery(Policy policy) : policy_(policy) {}

    // Records an end of the page's process at `now`: whether the page is to be loaded again.
    bool load_again_after_end(std::chrono::steady_clock::time_point now);

    const Policy& policy() const { return policy_; }
    // How many ends are recorded within the policy's span, as of the last one.
    std::size_t recent_ends() const { return ends_.size(); }

  private:
    Policy policy_;
    std::deque<std::chrono::steady_clock::time_point> ends_;
    bool given_up_ = false;
};

// The line on standard error for an end of the page's process. `how` says how it ended ("it
// crashed"); `loading_again` what the shell does about it; `ends` and `within` how often it has
// ended of late, for the line that gives up; `pid` the program's process.
std::string page_process_ended_line(std::string_view how, bool loading_again, std::size_t ends,
                                    std::chrono::steady_clock::duration within, long pid);

}  // namespace qm::shell
