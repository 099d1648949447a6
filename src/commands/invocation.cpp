#include "commands/invocation.hpp"

#include <utility>

#include "store/settings_json.hpp"

namespace qm {

std::string invalid_arguments_text(std::string_view command, std::string_view key,
                                   std::string_view message) {
    std::string text = "invalid args `";
    text.append(key).append("` for command `").append(command).append("`: ").append(message);
    return text;
}

std::string missing_key_message(std::string_view command, std::string_view key) {
    std::string text = "command ";
    text.append(command).append(" missing required key ").append(key);
    return text;
}

std::string state_not_managed_text(std::string_view command, std::string_view key) {
    std::string text = "state not managed for field `";
    text.append(key).append("` on command `").append(command).append("`");
    return text;
}

template <class T, class Decode>
std::expected<T, std::string> Invocation::argument(std::string_view key, Decode decode) {
    auto member = call_.arguments.member(key);
    if (!member) {
        return std::unexpected(invalid_arguments_text(call_.name, key, member.error()));
    }
    if (!*member) {
        return std::unexpected(
            invalid_arguments_text(call_.name, key, missing_key_message(call_.name, key)));
    }
    auto decoded = decode(**member);
    if (!decoded) {
        return std::unexpected(invalid_arguments_text(call_.name, key, decoded.error()));
    }
    return std::move(*decoded);
}

std::expected<std::string, std::string> Invocation::get(const TextArgument& input) {
    return argument<std::string>(input.key, decode_string_argument);
}

std::expected<bool, std::string> Invocation::get(const BooleanArgument& input) {
    return argument<bool>(input.key, decode_boolean_argument);
}

std::expected<std::vector<std::string>, std::string> Invocation::get(
    const TextListArgument& input) {
    return argument<std::vector<std::string>>(input.key, decode_string_list_argument);
}

std::expected<Settings, std::string> Invocation::get(const SettingsArgument& input) {
    return argument<Settings>(input.key, decode_settings);
}

std::expected<Retention, std::string> Invocation::get(const RetentionArgument& input) {
    return argument<Retention>(input.key, decode_retention);
}

std::expected<std::shared_ptr<Window>, std::string> Invocation::get(
    const CallingWindow& /*input*/) {
    if (call_.window == nullptr) {
        return std::unexpected(invalid_arguments_text(
            call_.name, "window", "the calling web view is not the web view of a window"));
    }
    return call_.window;
}

void Invocation::refuse(std::string text) {
    if (auto responder = std::exchange(call_.responder, nullptr)) {
        responder->reject_text(std::move(text));
    }
}

void Invocation::resolve(std::string json) {
    if (auto responder = std::exchange(call_.responder, nullptr)) {
        responder->resolve(std::move(json));
    }
}

void Invocation::reject(const AppError& error) {
    if (auto responder = std::exchange(call_.responder, nullptr)) {
        responder->reject_json(error.to_json());
    }
}

void Invocation::answer(const std::expected<void, AppError>& outcome) {
    if (outcome) {
        resolve("null");
    } else {
        reject(outcome.error());
    }
}

}  // namespace qm
