#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json_object_text.hpp"

namespace qm::shell {

// The page's subscriptions to back-end events ("plugin:event|listen" and "|unlisten"). Main
// thread only. A page that is reloaded or left loses its subscriptions (clear).
class EventListeners {
  public:
    // Arguments {event, target, handler}: `handler` is the page's callback id, an integer from 1
    // to 2^53 - 1 (the page counts its callbacks from 1, and they stay exact JavaScript
    // integers). The JSON answer is the new event id; a refusal is the shell's text.
    std::expected<std::string, std::string> listen(const json::ObjectText& arguments);
    // Arguments {event, eventId}; answers "null". An unknown id is not an error.
    std::expected<std::string, std::string> unlisten(const json::ObjectText& arguments);
    void clear() { listeners_.clear(); }

    struct Listener {
        std::uint64_t event_id;
        std::int64_t handler;
    };
    // The listeners of `event` in the order they subscribed.
    std::vector<Listener> listeners_of(std::string_view event) const;

  private:
    std::uint64_t next_id_ = 1;
    std::map<std::string, std::vector<Listener>, std::less<>> listeners_;
};

// Whether `name` is a valid event name: non-empty, letters, digits, "-", "/", ":" and "_" only.
bool is_event_name(std::string_view name);

// The deepest nesting of arrays and objects that an event's payload may have. The page's script
// engine parses the payload as part of the script's source, which it gives up on past about 3,000
// levels of objects (WebKitGTK 2.50: 2,986 levels of objects and 3,359 of arrays), and the script
// is then lost without a word; the back end's own payloads are a few levels deep.
inline constexpr std::size_t max_payload_depth = 512;

// The script that hands one event to the page's callbacks, in order. `payload` is the back end's
// own JSON text: ill-formed UTF-8 replaced, it is checked by the strict reader (json::read) and
// spliced in as written, not parsed and written again; none when it is not exactly one JSON value,
// when an object in it names a member "__proto__", which script source would read as the object's
// prototype, or when it nests deeper than max_payload_depth (the event is then dropped).
std::optional<std::string> event_delivery_script(std::string_view event,
                                                 const std::vector<EventListeners::Listener>& to,
                                                 std::string_view payload);

}  // namespace qm::shell
