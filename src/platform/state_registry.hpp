#pragma once

#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace qm {

// Shared state of the running program, reached by its type. Each type is registered once and then
// lives for the rest of the run; lookups may come from any thread.
class StateRegistry {
  public:
    // Registers `state` under the type T. Answers false, and keeps the earlier value, when a value
    // of that type is already registered or `state` is empty.
    template <class T>
    bool manage(std::shared_ptr<T> state) {
        if (!state) {
            return false;
        }
        std::lock_guard lock(mutex_);
        return states_.try_emplace(std::type_index(typeid(T)), std::move(state)).second;
    }

    // The registered value of type T, or empty when none is registered.
    template <class T>
    std::shared_ptr<T> try_get() const {
        std::lock_guard lock(mutex_);
        const auto found = states_.find(std::type_index(typeid(T)));
        if (found == states_.end()) {
            return nullptr;
        }
        return std::static_pointer_cast<T>(found->second);
    }

  private:
    mutable std::mutex mutex_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace qm
