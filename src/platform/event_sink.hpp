#pragma once

#include <string>
#include <string_view>

namespace qm {

// Delivers back-end events to every page. The payload is a complete JSON text ("null" when the
// event carries nothing). Emitting never fails from the caller's point of view: a page that cannot
// be reached simply misses the event.
class EventSink {
  public:
    virtual ~EventSink() = default;
    virtual void emit(std::string_view event, std::string json_payload) = 0;
};

}  // namespace qm
