#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qm {

// The argument object of one call, read once: the name and the JSON text of each member, without
// decoding the values, so that each command decodes only the members it takes (and record
// decoders see a member's own text, repeated names and all). Views into the text it was read from.
class ArgumentObject {
  public:
    // Reads `json`; text that is not JSON is kept as an error that every member lookup reports.
    // A JSON value other than an object has no members.
    static ArgumentObject read(std::string_view json);

    // The JSON text of the member `name` (of its last occurrence when the name repeats, as a
    // parsed object would keep it), or nothing when there is no such member; the parser's message
    // when the text was not JSON.
    std::expected<std::optional<std::string_view>, std::string> member(std::string_view name) const;

  private:
    std::string error_;
    std::vector<std::pair<std::string, std::string_view>> members_;
};

// Decoders of one member's JSON text into the argument types of the commands. A refusal is the
// decoder's message, in the wording that the page shows for every argument error, e.g.
// "invalid type: string \"true\", expected a boolean".
std::expected<std::string, std::string> decode_string_argument(std::string_view json);
std::expected<bool, std::string> decode_boolean_argument(std::string_view json);
std::expected<std::vector<std::string>, std::string> decode_string_list_argument(
    std::string_view json);

}  // namespace qm
