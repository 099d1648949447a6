/*
 * Keeps a sliding window of the page process's recent ends to decide on loading it again, and
 * words the outcome for standard error. The wording relies on the numbers passed in and counts
 * nothing itself.
 */
#include "shell/web/page_recovery.hpp"

namespace qm::shell {

namespace {

// "a minute", "2 minutes", "30 seconds".
std::string span_text(std::chrono::steady_clock::duration span) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(span).count();
    if (seconds == 60) {
        return "a minute";
    }
    // 120 gives "2 minutes", 90 stays "90 seconds"; 60 is caught above, or it would read "1
    // minutes".
    if (seconds % 60 == 0) {
        return std::to_string(seconds / 60) + " minutes";
    }
    return seconds == 1 ? std::string("a second") : std::to_string(seconds) + " seconds";
}

}  // namespace

bool PageRecovery::load_again_after_end(std::chrono::steady_clock::time_point now) {
    // Oldest first; an end exactly `within` old still counts.
    while (!ends_.empty() && now - ends_.front() > policy_.within) {
        ends_.pop_front();
    }
    ends_.push_back(now);
    // With 3 tries, the fourth end in the span gives up. The flag is never reset, so later ends
    // answer false too.
    if (ends_.size() > policy_.tries) {
        given_up_ = true;
    }
    return !given_up_;
}

std::string page_process_ended_line(std::string_view how, bool loading_again, std::size_t ends,
                                    std::chrono::steady_clock::duration within, long pid) {
    std::string line = "Quillmarch: the page's process ended (";
    line.append(how);
    if (loading_again) {
        line.append("); the page is loaded again.\n");
        return line;
    }
    line.append("), ")
        .append(std::to_string(ends))
        .append(" times within ")
        .append(span_text(within))
        .append("; the page is not loaded again, and the window stays empty. End Quillmarch (kill ")
        .append(std::to_string(pid))
        .append(") and start it again.\n");
    return line;
}

}  // namespace qm::shell
