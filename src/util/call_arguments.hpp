#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "util/json_object_text.hpp"

// The shell's refusals of a page call that it cannot carry out, in the one wording that every
// layer answering calls uses (the bridge, the commands and the event subscriptions): plain texts,
// not error records. And the taking of one argument of a call, which refuses in that wording.
namespace qm {

// "Command <name> not found".
std::string command_not_found_text(std::string_view name);

// "invalid args `<key>` for command `<command>`: <message>".
std::string invalid_args_text(std::string_view command, std::string_view key,
                              std::string_view message);

// The invalid-args text whose message says that the command is missing the required key.
std::string missing_key_text(std::string_view command, std::string_view key);

// "state not managed for field `<key>` on command `<command>`".
std::string state_not_managed_text(std::string_view command, std::string_view key);

// The member `key` of a call's argument object, or the refusal: the reader's message when the
// arguments are not JSON, the missing-key text when there is no such member (or they are no
// object).
std::expected<json::Value, std::string> required_member(const json::ObjectText& arguments,
                                                        std::string_view command,
                                                        std::string_view key);

// The member `key` decoded by `decode` (one of json_decoders.hpp, or any function from a
// json::Value to a std::expected with a text error): its value, or the refusal for the member,
// the decoder's message inside the invalid-args text.
template <class Decode>
std::invoke_result_t<Decode, json::Value> call_argument(const json::ObjectText& arguments,
                                                        std::string_view command,
                                                        std::string_view key, Decode&& decode) {
    const auto member = required_member(arguments, command, key);
    if (!member) {
        return std::unexpected(member.error());
    }
    auto decoded = std::forward<Decode>(decode)(*member);
    if (!decoded) {
        return std::unexpected(invalid_args_text(command, key, decoded.error()));
    }
    return decoded;
}

}  // namespace qm
