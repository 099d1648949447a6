/*
 * Ties a GObject reference to a C++ object's lifetime: a move hands the reference on, copying is
 * disabled, and destruction gives it up through `reset`.
 */
#pragma once

#include <glib-object.h>

#include <utility>

namespace qm::shell {

// Owns one reference of a GObject.
template <class T>
class GObjectPtr {
  public:
    GObjectPtr() = default;
    // Takes over a reference the caller owns.
    explicit GObjectPtr(T* object) : object_(object) {}
    // Adds a reference, so the caller keeps its own.
    static GObjectPtr ref(T* object) {
        if (object != nullptr) {
            g_object_ref(object);
        }
        return GObjectPtr(object);
    }
    ~GObjectPtr() { reset(); }
    GObjectPtr(GObjectPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    GObjectPtr& operator=(GObjectPtr&& other) noexcept {
        // Without this check, a self-move would release the reference and end up null.
        if (this != &other) {
            reset();
            object_ = std::exchange(other.object_, nullptr);
        }
        return *this;
    }
    GObjectPtr(const GObjectPtr&) = delete;
    GObjectPtr& operator=(const GObjectPtr&) = delete;

    T* get() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }
    void reset() {
        if (object_ != nullptr) {
            // The member is cleared before the unref, so code run by the object's disposal already
            // finds null here.
            g_object_unref(std::exchange(object_, nullptr));
        }
    }

  private:
    T* object_ = nullptr;
};

}  // namespace qm::shell
