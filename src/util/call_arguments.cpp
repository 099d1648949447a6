/*
 * Words the refusals of a call and takes a single member out of its argument object.
 * required_member passes on a reading failure or an absent key through invalid_args_text, so both
 * carry the same frame around their message.
 */
#include "util/call_arguments.hpp"

namespace qm {

std::string command_not_found_text(std::string_view name) {
    std::string text = "Command ";
    text.append(name).append(" not found");
    return text;
}

std::string invalid_args_text(std::string_view command, std::string_view key,
                              std::string_view message) {
    std::string text = "invalid args `";
    text.append(key).append("` for command `").append(command).append("`: ").append(message);
    return text;
}

// The command and key appear in the frame and again in the message: for `save` and `id` the text
// is "invalid args `id` for command `save`: command save missing required key id".
std::string missing_key_text(std::string_view command, std::string_view key) {
    std::string message = "command ";
    message.append(command).append(" missing required key ").append(key);
    return invalid_args_text(command, key, message);
}

std::string state_not_managed_text(std::string_view command, std::string_view key) {
    std::string text = "state not managed for field `";
    text.append(key).append("` on command `").append(command).append("`");
    return text;
}

std::expected<json::Value, std::string> required_member(const json::ObjectText& arguments,
                                                        std::string_view command,
                                                        std::string_view key) {
    const auto member = arguments.member(key);
    if (!member) {
        return std::unexpected(invalid_args_text(command, key, member.error()));
    }
    // An empty optional means absent; a member written as null is present and is returned.
    if (!*member) {
        return std::unexpected(missing_key_text(command, key));
    }
    return **member;
}

}  // namespace qm
