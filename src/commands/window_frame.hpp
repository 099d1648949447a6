#pragma once

#include <cstdint>
#include <mutex>

namespace qm {

// The window size the user chose in the settings, as the running program holds it: registered as
// shared state at setup with the saved row's size, changed only when the settings are saved. Only
// the size is kept; where the window sits is left to the desktop and the user.
class WindowFrame {
  public:
    struct Size {
        std::uint32_t width = 0;
        std::uint32_t height = 0;

        bool operator==(const Size&) const = default;
    };

    WindowFrame(std::uint32_t width, std::uint32_t height) : size_{width, height} {}

    // The lock is held only to store or copy the pair, never across a window request.
    void set(std::uint32_t width, std::uint32_t height) {
        std::lock_guard lock(mutex_);
        size_ = {width, height};
    }
    Size size() const {
        std::lock_guard lock(mutex_);
        return size_;
    }

  private:
    mutable std::mutex mutex_;
    Size size_;
};

}  // namespace qm
