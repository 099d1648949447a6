#include "x11/key_synthesiser.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <signal.h>

#include <atomic>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "x11/error_traps.hpp"

namespace qm::x11 {
namespace {

// Writing to a connection whose server has gone raises SIGPIPE, which would end the process.
// While a guard lives the signal is blocked on this thread; one raised meanwhile is taken off
// before the thread's mask is restored, so Xlib sees EPIPE and reports the connection as lost.
class PipeSignalGuard {
  public:
    PipeSignalGuard() {
        sigset_t pipe_signal;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous_);
    }
    ~PipeSignalGuard() {
        if (sigismember(&previous_, SIGPIPE) == 0) {
            sigset_t pending;
            sigpending(&pending);
            if (sigismember(&pending, SIGPIPE) == 1) {
                sigset_t pipe_signal;
                sigemptyset(&pipe_signal);
                sigaddset(&pipe_signal, SIGPIPE);
                const timespec now{0, 0};
                sigtimedwait(&pipe_signal, nullptr, &now);
            }
        }
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    PipeSignalGuard(const PipeSignalGuard&) = delete;
    PipeSignalGuard& operator=(const PipeSignalGuard&) = delete;

  private:
    sigset_t previous_{};
};

// The keysym of a character: Latin-1 characters are their own keysyms, others are offset into
// the Unicode keysym range.
KeySym keysym_of(char32_t character) {
    if ((character >= 0x20 && character <= 0x7e) || (character >= 0xa0 && character <= 0xff)) {
        return static_cast<KeySym>(character);
    }
    return static_cast<KeySym>(0x01000000 | character);
}

std::unexpected<KeyEventError> failure(const char* what) {
    return std::unexpected(KeyEventError{what});
}

class XTestKeySynthesiser final : public qm::KeySynthesiser {
  public:
    explicit XTestKeySynthesiser(Display* display) : display_(display) {
        register_connection(display_, &broken_);
    }

    ~XTestKeySynthesiser() override {
        const PipeSignalGuard guard;
        if (usable()) {
            // Released in reverse order of pressing, so the modifier goes last.
            for (auto key = held_.rbegin(); key != held_.rend(); ++key) {
                XTestFakeKeyEvent(display_, *key, False, CurrentTime);
            }
            XSync(display_, False);
            if (binding_) {
                std::this_thread::sleep_for(spare_binding_grace);
                restore_binding();
                XSync(display_, False);
            }
        }
        close_connection(display_, broken_);
    }
    XTestKeySynthesiser(const XTestKeySynthesiser&) = delete;
    XTestKeySynthesiser& operator=(const XTestKeySynthesiser&) = delete;

    std::expected<void, KeyEventError> press_paste_modifier() override {
        const PipeSignalGuard guard;
        return post(control_key(), true);
    }

    std::expected<void, KeyEventError> release_paste_modifier() override {
        const PipeSignalGuard guard;
        return post(control_key(), false);
    }

    std::expected<void, KeyEventError> click_character(char32_t character) override {
        const PipeSignalGuard guard;
        if (!usable()) {
            return failure("the display connection is lost");
        }
        const KeySym keysym = keysym_of(character);
        KeyCode key = key_typing(keysym);
        if (key == 0) {
            key = bind_spare_key(keysym);
            if (key == 0) {
                return failure("no key types the character and none is spare");
            }
        }
        if (auto pressed = post(key, true); !pressed) {
            return pressed;
        }
        return post(key, false);
    }

  private:
    // A spare keycode bound for a click, with what it held before.
    struct Binding {
        KeyCode key = 0;
        std::vector<KeySym> previous;
    };

    bool usable() const { return !broken_.load(std::memory_order_acquire); }

    // The key of Control_L in the current layout; 0 when it has none or the connection is lost.
    KeyCode control_key() { return usable() ? XKeysymToKeycode(display_, XK_Control_L) : 0; }

    // Posts one key event and waits until the server has handled it.
    std::expected<void, KeyEventError> post(KeyCode key, bool press) {
        if (!usable()) {
            return failure("the display connection is lost");
        }
        if (key == 0) {
            return failure("no key types the character");
        }
        if (XTestFakeKeyEvent(display_, key, press ? True : False, CurrentTime) == 0) {
            return failure("the key event was refused");
        }
        XSync(display_, False);
        if (!usable()) {
            return failure("the display connection is lost");
        }
        if (press) {
            held_.push_back(key);
        } else {
            std::erase(held_, key);
        }
        return {};
    }

    // The whole keyboard mapping: `per_key` keysyms for each keycode from `first`, over every
    // group and shift level that the server reports.
    struct Mapping {
        int first = 0;
        int count = 0;
        int per_key = 0;
        std::vector<KeySym> syms;

        KeySym at(int key, int column) const {
            return syms[static_cast<std::size_t>((key - first) * per_key + column)];
        }
    };

    std::optional<Mapping> mapping() {
        int min_key = 0;
        int max_key = 0;
        XDisplayKeycodes(display_, &min_key, &max_key);
        Mapping map;
        map.first = min_key;
        map.count = max_key - min_key + 1;
        KeySym* syms =
            XGetKeyboardMapping(display_, static_cast<KeyCode>(min_key), map.count, &map.per_key);
        if (syms == nullptr) {
            return std::nullopt;
        }
        if (map.per_key > 0) {
            map.syms.assign(syms, syms + static_cast<std::size_t>(map.count * map.per_key));
        }
        XFree(syms);
        if (map.syms.empty()) {
            return std::nullopt;
        }
        return map;
    }

    // The key that types `keysym` in the current layout; the first group and level are
    // preferred, so a key with the character unshifted in the first group wins. 0 when none.
    KeyCode key_typing(KeySym keysym) {
        const auto map = mapping();
        if (!map) {
            return 0;
        }
        for (int column = 0; column < map->per_key; ++column) {
            for (int key = map->first; key < map->first + map->count; ++key) {
                if (map->at(key, column) == keysym) {
                    return static_cast<KeyCode>(key);
                }
            }
        }
        return 0;
    }

    // Binds the highest keycode without any symbol to `keysym` (in both levels, so that a held
    // Shift does not change it) and answers it; 0 when no keycode is spare.
    KeyCode bind_spare_key(KeySym keysym) {
        const auto map = mapping();
        if (!map) {
            return 0;
        }
        for (int key = map->first + map->count - 1; key >= map->first; --key) {
            bool spare = true;
            for (int column = 0; column < map->per_key && spare; ++column) {
                spare = map->at(key, column) == NoSymbol;
            }
            if (!spare) {
                continue;
            }
            Binding binding{static_cast<KeyCode>(key), {}};
            for (int column = 0; column < map->per_key; ++column) {
                binding.previous.push_back(map->at(key, column));
            }
            std::vector<KeySym> bound(static_cast<std::size_t>(map->per_key), NoSymbol);
            bound[0] = keysym;
            if (bound.size() > 1) {
                bound[1] = keysym;
            }
            XChangeKeyboardMapping(display_, key, map->per_key, bound.data(), 1);
            XSync(display_, False);
            binding_ = std::move(binding);
            return binding_->key;
        }
        return 0;
    }

    void restore_binding() {
        XChangeKeyboardMapping(display_, binding_->key, static_cast<int>(binding_->previous.size()),
                               binding_->previous.data(), 1);
        binding_.reset();
    }

    Display* display_;
    std::atomic<bool> broken_{false};
    std::vector<KeyCode> held_;
    std::optional<Binding> binding_;
};

}  // namespace

KeySynthesiserFactory::KeySynthesiserFactory(std::string display_name)
    : display_name_(std::move(display_name)) {}

std::expected<std::unique_ptr<qm::KeySynthesiser>, KeyEventError> KeySynthesiserFactory::create() {
    const PipeSignalGuard guard;
    Display* display = XOpenDisplay(display_name_.empty() ? nullptr : display_name_.c_str());
    if (display == nullptr) {
        return failure("the display cannot be opened");
    }
    // Child processes must not inherit the connection.
    const int fd = ConnectionNumber(display);
    ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
    int event_base = 0;
    int error_base = 0;
    int major = 0;
    int minor = 0;
    if (XTestQueryExtension(display, &event_base, &error_base, &major, &minor) == 0) {
        XCloseDisplay(display);
        return failure("the display has no XTest extension");
    }
    return std::make_unique<XTestKeySynthesiser>(display);
}

}  // namespace qm::x11
