#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/event_sink.hpp"
#include "platform/pasteboard.hpp"
#include "platform/state_registry.hpp"

namespace qm {

// What long-running parts of the back end hold of the application: its shared state, the way to
// tell the pages about events, and the platform's pasteboard. Cheap to copy.
struct AppHandle {
    std::shared_ptr<StateRegistry> registry;
    std::shared_ptr<EventSink> events;
    std::shared_ptr<PasteboardProvider> pasteboards;

    template <class T>
    std::shared_ptr<T> state() const {
        return registry ? registry->try_get<T>() : nullptr;
    }

    void emit(std::string_view event, std::string json_payload) const {
        if (events) {
            events->emit(event, std::move(json_payload));
        }
    }
};

}  // namespace qm
