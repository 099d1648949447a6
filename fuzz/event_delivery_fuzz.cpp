// Fuzz target for the script that delivers a back-end event to the page's listeners
// (event_delivery_script). Input: the event's name up to the first line feed; then one byte whose
// low three bits are the number of listeners, each 16 bytes (its callback id as a signed and its
// event id as an unsigned 64-bit little-endian integer) as far as the input holds them; the rest
// is the payload.
//
// Invariants: a script is made exactly when the payload, ill-formed UTF-8 replaced
// (utf8_oracle.hpp), is one JSON value under the strict parse (strict_oracle.hpp), no object in it
// names a member "__proto__" (which an object literal takes for its prototype) as written, even
// one that a later member of the same name replaces in the parsed document, and its arrays and
// objects nest at most max_payload_depth deep (well within what the page's engine parses). The
// script is the call's fixed beginning, then three JSON values that the strict parse reads as the
// event's name (ill-formed UTF-8 replaced), the [callback id, event id] pairs in order and the
// payload's own value, then ")" and nothing more; it holds no raw U+2028 or U+2029, which older
// script engines take for line ends.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "shell/web/event_listeners.hpp"
#include "strict_oracle.hpp"
#include "utf8_oracle.hpp"

namespace {

using namespace qm;

void check(bool holds) {
    if (!holds) {
        std::abort();
    }
}

constexpr std::string_view call = "window.__QUILLMARCH__.__deliver(";

std::uint64_t little_endian(std::string_view bytes) {
    std::uint64_t value = 0;
    for (std::size_t index = 0; index < 8; ++index) {
        value |= std::uint64_t{static_cast<unsigned char>(bytes[index])} << (8 * index);
    }
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t line_end = input.find('\n');
    if (line_end == std::string_view::npos || line_end + 1 == input.size()) {
        return 0;
    }
    const std::string_view event = input.substr(0, line_end);
    std::size_t count = static_cast<unsigned char>(input[line_end + 1]) & 7;
    input.remove_prefix(line_end + 2);
    std::vector<shell::EventListeners::Listener> listeners;
    for (; count > 0 && input.size() >= 16; --count, input.remove_prefix(16)) {
        listeners.push_back(shell::EventListeners::Listener{
            little_endian(input.substr(8)), static_cast<std::int64_t>(little_endian(input))});
    }
    const std::string_view payload = input;

    const auto script = shell::event_delivery_script(event, listeners, payload);
    const auto strict_payload = fuzz::strict_parse(fuzz::utf8_oracle::replaced(payload));
    const bool deliverable = strict_payload.valid && !strict_payload.names_prototype &&
                             strict_payload.depth <= shell::max_payload_depth;
    check(script.has_value() == deliverable);
    if (!script) {
        return 0;
    }

    check(script->starts_with(call) && script->ends_with(')'));
    const std::string_view arguments =
        std::string_view(*script).substr(call.size(), script->size() - call.size() - 1);
    const auto strict = fuzz::strict_parse("[" + std::string(arguments) + "]");
    check(strict.valid && strict.document.is_array() && strict.document.size() == 3);
    check(strict.document[0] == fuzz::utf8_oracle::replaced(event));
    nlohmann::json pairs = nlohmann::json::array();
    for (const auto& listener : listeners) {
        pairs.push_back({listener.handler, listener.event_id});
    }
    check(strict.document[1] == pairs);
    check(strict.document[2] == strict_payload.document);
    check(script->find("\xE2\x80\xA8") == std::string::npos &&
          script->find("\xE2\x80\xA9") == std::string::npos);
    return 0;
}
