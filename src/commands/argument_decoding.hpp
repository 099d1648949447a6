#pragma once

#include <expected>
#include <string>
#include <vector>

#include "util/json_reader.hpp"

namespace qm {

// Decoders of one member of a call's argument object (read and checked with the object, see
// json::ObjectText) into the argument types of the commands. A refusal is the decoder's message,
// in the wording that the page shows for every argument error, e.g.
// "invalid type: string \"true\", expected a boolean".
std::expected<std::string, std::string> decode_string_argument(json::Value value);
std::expected<bool, std::string> decode_boolean_argument(json::Value value);
std::expected<std::vector<std::string>, std::string> decode_string_list_argument(json::Value value);

}  // namespace qm
