/*
 * Reads a command's typed inputs from the page's call and sends its answer. The getters decode one
 * member of the arguments by its key, or hand over the calling window, and return a message when
 * that fails. The answering methods share the call's one responder: the first to run takes it out,
 * and later ones do nothing.
 */
#include "commands/invocation.hpp"

#include <utility>

#include "store/settings_json.hpp"
#include "util/json_decoders.hpp"

namespace qm {

std::expected<std::string, std::string> Invocation::get(const TextArgument& input) {
    return call_argument(call_.arguments, call_.name, input.key, json::decode_string);
}

std::expected<bool, std::string> Invocation::get(const BooleanArgument& input) {
    return call_argument(call_.arguments, call_.name, input.key, json::decode_bool);
}

std::expected<std::vector<std::string>, std::string> Invocation::get(
    const TextListArgument& input) {
    return call_argument(call_.arguments, call_.name, input.key, json::decode_string_list);
}

std::expected<Settings, std::string> Invocation::get(const SettingsArgument& input) {
    return call_argument(call_.arguments, call_.name, input.key, decode_settings);
}

std::expected<Retention, std::string> Invocation::get(const RetentionArgument& input) {
    return call_argument(call_.arguments, call_.name, input.key, decode_retention);
}

std::expected<std::shared_ptr<Window>, std::string> Invocation::get(
    const CallingWindow& /*input*/) {
    // Refused here, so a command that receives its window need not check the pointer for null.
    if (call_.window == nullptr) {
        return std::unexpected(invalid_args_text(
            call_.name, "window", "the calling web view is not the web view of a window"));
    }
    return call_.window;
}

void Invocation::refuse(std::string text) {
    // The responder is taken out of the call before it is used, so a second answer of whatever
    // kind finds null and is dropped: a `resolve` after a `refuse` sends nothing.
    if (auto responder = std::exchange(call_.responder, nullptr)) {
        responder->reject_text(std::move(text));
    }
}

void Invocation::resolve(std::string json) {
    if (auto responder = std::exchange(call_.responder, nullptr)) {
        responder->resolve(std::move(json));
    }
}

void Invocation::resolve_shared(std::shared_ptr<const std::string> json) {
    if (auto responder = std::exchange(call_.responder, nullptr)) {
        responder->resolve_shared(std::move(json));
    }
}

void Invocation::reject(const AppError& error) {
    if (auto responder = std::exchange(call_.responder, nullptr)) {
        // Errors travel as JSON, whereas `refuse` sends its message as plain text.
        responder->reject_json(error.to_json());
    }
}

void Invocation::answer(const std::expected<void, AppError>& outcome) {
    if (outcome) {
        // Success without a value still has to be answered, so the page gets the JSON text for
        // null.
        resolve("null");
    } else {
        reject(outcome.error());
    }
}

}  // namespace qm
