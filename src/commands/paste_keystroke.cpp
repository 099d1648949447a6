/*
 * Hides the program, then lets a blocking job wait and press the paste keys. hide_and_paste awaits
 * that job and passes its result on, so a caller holding a lock across the call holds it until the
 * keys are done.
 */
#include "commands/paste_keystroke.hpp"

#include <memory>
#include <string>
#include <thread>

#include "runtime/runtime.hpp"

namespace qm {
namespace {

AppError paste_failed() {
    return AppError(ErrorCode::paste_error, std::string(paste_failed_message));
}

}  // namespace

rt::Task<std::expected<void, AppError>> hide_and_paste(Window& window, Application& app) {
    if (!window.hide()) {
        co_return std::unexpected(
            AppError(ErrorCode::window_error, std::string(hide_before_paste_failed_message)));
    }
    (void)app.hide();

    KeySynthesiserFactory& synthesisers = app.key_synthesisers();
    auto job = [&synthesisers] { return paste_keys_after_delay(synthesisers); };
    auto sent = co_await rt::run_blocking(app.runtime(), "paste keystroke", std::move(job));
    // Failure has two layers: sent holds no value when the job gave no result, while the value
    // inside it is the keystroke's own outcome.
    if (!sent) {
        co_return std::unexpected(AppError::from(paste_task_stopped_message));
    }
    co_return std::move(*sent);
}

std::expected<void, AppError> paste_keys_after_delay(KeySynthesiserFactory& synthesisers) {
    // Slept against a deadline, so a wake-up before its time only shortens one round.
    const auto deadline = std::chrono::steady_clock::now() + paste_delay;
    for (auto now = std::chrono::steady_clock::now(); now < deadline;
         now = std::chrono::steady_clock::now()) {
        // A sleep that ends after 100 of the 180 ms leaves 80 ms for the next round.
        std::this_thread::sleep_for(deadline - now);
    }
    return send_paste_keys(synthesisers);
}

std::expected<void, AppError> send_paste_keys(KeySynthesiserFactory& synthesisers) {
    auto synthesiser = synthesisers.create();
    if (!synthesiser) {
        return std::unexpected(paste_failed());
    }
    KeySynthesiser& keys = **synthesiser;
    if (!keys.press_paste_modifier()) {
        return std::unexpected(paste_failed());
    }
    // Both results are stored before either is tested; chaining the two calls with || would skip
    // the release after a failed click and leave the modifier down.
    const auto clicked = keys.click_character(U'v');
    const auto released = keys.release_paste_modifier();
    if (!clicked || !released) {
        return std::unexpected(paste_failed());
    }
    return {};
}

}  // namespace qm
