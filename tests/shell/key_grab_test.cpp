// The global shortcut's key grabs while the keyboard's mapping changes under them: the lock
// modifiers, a shortcut that another program takes or that no key types any more, its return once
// the other program lets go, and the key event's time on its way to the window manager.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "shell/key_grab_shortcuts.hpp"
#include "shell/shell_plugins.hpp"
#include "support/scoped_runtime.hpp"
#include "support/shell_harness.hpp"
#include "support/x_display.hpp"

// Xlib's macros (None, Bool, …) would clash with the test framework's names: included last.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

namespace qm {
namespace {

constexpr auto shortcut = "Super+Shift+V";
constexpr auto held_elsewhere =
    R"(The shortcut "Super+Shift+V" cannot be used: another program holds it.)";
constexpr auto no_key_types_it =
    R"(The shortcut "Super+Shift+V" cannot be used: no key of the keyboard's current layout )"
    R"(types it.)";
constexpr auto works_again = R"(The shortcut "Super+Shift+V" works again.)";

// Types the shortcut as the user's keyboard would (XTest, through xdotool) and checks that its
// press and its release, and nothing else, reach `states`.
void press_and_release(std::vector<ShortcutState>& states) {
    states.clear();
    ASSERT_EQ(test::run_process({"xdotool", "key", "super+shift+v"}, {}, false).exit_code, 0);
    ASSERT_TRUE(
        test::ShellHarness::pump_until([&] { return states.size() >= 2; }, std::chrono::seconds(5)))
        << states.size();
    EXPECT_EQ(states, (std::vector{ShortcutState::pressed, ShortcutState::released}));
}

// Another client of the display, as the user's tools or another program: changes the keyboard's
// mapping and modifier map, holds key grabs, and puts the mapping back when it goes.
class OtherClient {
  public:
    OtherClient() : display_(XOpenDisplay(nullptr)) {
        if (display_ != nullptr) {
            XDisplayKeycodes(display_, &min_code_, &max_code_);
        }
    }
    ~OtherClient() {
        if (display_ == nullptr) {
            return;
        }
        for (const auto& [code, keysyms] : saved_) {
            write(code, keysyms);
        }
        XSync(display_, False);
        XCloseDisplay(display_);
    }
    OtherClient(const OtherClient&) = delete;
    OtherClient& operator=(const OtherClient&) = delete;

    Display* display() const { return display_; }

    // The first key code that types `keysym` (as its first symbol), read from the server.
    KeyCode code_of(KeySym keysym) const {
        for (int code = min_code_; code <= max_code_; ++code) {
            if (keysyms_of(static_cast<KeyCode>(code)).front() == keysym) {
                return static_cast<KeyCode>(code);
            }
        }
        return 0;
    }
    // A key code that types nothing, counted from the top; `skip` picks a later one.
    KeyCode spare_code(int skip = 0) const {
        for (int code = max_code_; code >= min_code_; --code) {
            const auto keysyms = keysyms_of(static_cast<KeyCode>(code));
            if (std::ranges::all_of(keysyms, [](KeySym k) { return k == NoSymbol; }) &&
                skip-- == 0) {
                return static_cast<KeyCode>(code);
            }
        }
        return 0;
    }

    // Makes `code` type `keysyms` (none: nothing); the key's symbols are put back at the end.
    void set_keysyms(KeyCode code, std::vector<KeySym> keysyms) {
        saved_.try_emplace(code, keysyms_of(code));
        write(code, std::move(keysyms));
        XSync(display_, False);
    }

    // Grabs `code` with `modifiers` on the root window; false when the server refused it.
    bool grab(KeyCode code, unsigned modifiers) {
        refused_ = false;
        const auto previous = XSetErrorHandler(&OtherClient::on_error);
        XGrabKey(display_, code, modifiers, DefaultRootWindow(display_), True, GrabModeAsync,
                 GrabModeAsync);
        XSync(display_, False);
        XSetErrorHandler(previous);
        return !refused_;
    }
    // Lets go of every key grab of this client.
    void ungrab_all() {
        XUngrabKey(display_, AnyKey, AnyModifier, DefaultRootWindow(display_));
        XSync(display_, False);
    }

    // Binds `lock` to Mod3 alone (taking Num Lock off its usual Mod2 when `off_mod2`) and turns
    // the lock on; false when the server refused.
    bool lock_on_mod3(KeySym lock, bool off_mod2) {
        const KeyCode key = XKeysymToKeycode(display_, lock);
        if (key == 0) {
            return false;
        }
        XModifierKeymap* map = XGetModifierMapping(display_);
        if (off_mod2) {
            map = XDeleteModifiermapEntry(map, key, Mod2MapIndex);
        }
        map = XInsertModifiermapEntry(map, key, Mod3MapIndex);
        const int set = XSetModifierMapping(display_, map);
        XFreeModifiermap(map);
        XTestFakeKeyEvent(display_, key, True, CurrentTime);
        XTestFakeKeyEvent(display_, key, False, CurrentTime);
        XSync(display_, False);
        XkbStateRec state{};
        XkbGetState(display_, XkbUseCoreKbd, &state);
        return set == MappingSuccess && (state.locked_mods & Mod3Mask) != 0;
    }

  private:
    static inline bool refused_ = false;
    static int on_error(Display*, XErrorEvent* error) {
        refused_ = refused_ || error->error_code == BadAccess;
        return 0;
    }

    std::vector<KeySym> keysyms_of(KeyCode code) const {
        int per = 0;
        KeySym* keysyms = XGetKeyboardMapping(display_, code, 1, &per);
        std::vector<KeySym> out(keysyms, keysyms + per);
        XFree(keysyms);
        if (out.empty()) {
            out.push_back(NoSymbol);
        }
        return out;
    }
    void write(KeyCode code, std::vector<KeySym> keysyms) {
        if (keysyms.empty()) {
            keysyms.push_back(NoSymbol);
        }
        XChangeKeyboardMapping(display_, code, static_cast<int>(keysyms.size()), keysyms.data(), 1);
    }

    Display* display_;
    int min_code_ = 0;
    int max_code_ = 0;
    std::map<KeyCode, std::vector<KeySym>> saved_;
};

// Waits until the shell has handled every event that the server sent it before now: a message
// sent after them to a window of the shell's own is seen only once they have been.
class ShellEventsBarrier {
  public:
    ShellEventsBarrier() {
        GdkWindowAttr attributes{};
        attributes.width = 1;
        attributes.height = 1;
        attributes.wclass = GDK_INPUT_ONLY;
        attributes.window_type = GDK_WINDOW_TEMP;
        window_ = gdk_window_new(gdk_get_default_root_window(), &attributes, 0);
        gdk_window_add_filter(nullptr, &ShellEventsBarrier::filter, this);
    }
    ~ShellEventsBarrier() {
        gdk_window_remove_filter(nullptr, &ShellEventsBarrier::filter, this);
        gdk_window_destroy(window_);
    }
    ShellEventsBarrier(const ShellEventsBarrier&) = delete;
    ShellEventsBarrier& operator=(const ShellEventsBarrier&) = delete;

    // `from` is the client whose requests the shell must have seen the effects of.
    bool pass(Display* from) {
        XClientMessageEvent message{};
        message.type = ClientMessage;
        message.window = GDK_WINDOW_XID(window_);
        message.message_type = XInternAtom(from, "QM_TEST_BARRIER", False);
        message.format = 32;
        message.data.l[0] = ++sent_;
        XSendEvent(from, message.window, False, 0, reinterpret_cast<XEvent*>(&message));
        XSync(from, False);
        return test::ShellHarness::pump_until([&] { return seen_ >= sent_; });
    }
    // The same for every client that has seen its requests done, also one that has gone.
    bool pass() {
        Display* display = XOpenDisplay(nullptr);
        if (display == nullptr) {
            return false;
        }
        const bool passed = pass(display);
        XCloseDisplay(display);
        return passed;
    }

  private:
    static GdkFilterReturn filter(GdkXEvent* gdk_event, GdkEvent*, gpointer data) {
        auto& self = *static_cast<ShellEventsBarrier*>(data);
        const auto* event = static_cast<XEvent*>(gdk_event);
        if (event->type == ClientMessage && event->xclient.window == GDK_WINDOW_XID(self.window_) &&
            event->xclient.message_type == gdk_x11_get_xatom_by_name_for_display(
                                               gdk_display_get_default(), "QM_TEST_BARRIER")) {
            self.seen_ = event->xclient.data.l[0];
            return GDK_FILTER_REMOVE;
        }
        return GDK_FILTER_CONTINUE;
    }

    GdkWindow* window_;
    long sent_ = 0;
    long seen_ = 0;
};

// A keyboard whose Num Lock or Scroll Lock sits on a modifier of its own, with that lock on.
struct LockedModifier {
    std::string name;
    KeySym lock;
    bool moved_from_mod2;  // Num Lock leaves its usual Mod2
};

void PrintTo(const LockedModifier& modifier, std::ostream* out) {
    *out << modifier.name;
}

class ShortcutWithLockTest : public ::testing::TestWithParam<LockedModifier> {
  protected:
    test::ScopedRuntime runtime_;
    test::ShellHarness shell_{runtime_.runtime()};
};

TEST_P(ShortcutWithLockTest, TheShortcutStillReachesTheHandler) {
    OtherClient keyboard;
    ASSERT_NE(keyboard.display(), nullptr);
    ASSERT_TRUE(keyboard.lock_on_mod3(GetParam().lock, GetParam().moved_from_mod2));
    shell_.builder().plugin(shell::global_shortcut_plugin());
    shell_.run([&] {
        std::vector<ShortcutState> states;
        auto registered = shell_.app().global_shortcuts().register_shortcut(
            shortcut, [&](const ShortcutEvent& event) { states.push_back(event.state); }, {}, {});
        ASSERT_TRUE(registered) << registered.error();
        press_and_release(states);
    });
}

// The lock modifiers are read once, not at each key press, and again when the modifier map
// changes: a lock moved after the registration is honoured.
TEST_P(ShortcutWithLockTest, ALockMovedLaterIsHonouredWithoutReadingTheMapAtEachPress) {
    OtherClient keyboard;
    ASSERT_NE(keyboard.display(), nullptr);
    shell_.run([&] {
        ShellEventsBarrier barrier;
        shell::KeyGrabShortcuts shortcuts;
        std::vector<ShortcutState> states;
        auto registered = shortcuts.register_shortcut(
            shortcut, [&](const ShortcutEvent& event) { states.push_back(event.state); }, {}, {});
        ASSERT_TRUE(registered) << registered.error();
        EXPECT_EQ(shortcuts.lock_mask_reads(), 1u);
        // The first keys from xdotool's device switch the server's keyboard over to it, which
        // tells every client of a new mapping; later presses from it change nothing.
        press_and_release(states);
        const auto reads = shortcuts.lock_mask_reads();
        press_and_release(states);
        press_and_release(states);
        EXPECT_EQ(shortcuts.lock_mask_reads(), reads);

        ASSERT_TRUE(keyboard.lock_on_mod3(GetParam().lock, GetParam().moved_from_mod2));
        ASSERT_TRUE(barrier.pass(keyboard.display()));
        EXPECT_GT(shortcuts.lock_mask_reads(), reads);
        press_and_release(states);
    });
}

INSTANTIATE_TEST_SUITE_P(Locks, ShortcutWithLockTest,
                         ::testing::Values(LockedModifier{"NumLockOnMod3", XK_Num_Lock, true},
                                           LockedModifier{"ScrollLockOnMod3", XK_Scroll_Lock,
                                                          false}),
                         [](const auto& info) { return info.param.name; });

// How changes of the keyboard's mapping, one after the other, take the shortcut away.
struct Loss {
    std::string name;
    // Each change leaves the shortcut lost, for the reason beside it.
    std::vector<std::pair<void (*)(OtherClient&), std::string>> changes;
    // The reasons told: a loss is told once for each reason in a row.
    std::vector<std::string> told;
};

void PrintTo(const Loss& loss, std::ostream* out) {
    *out << loss.name;
}

// The other client holds Super+Shift on a key that types nothing; then V moves onto that key
// (from its key, if one types it).
void move_v_onto_a_key_held_elsewhere(OtherClient& other) {
    const KeyCode v = other.code_of(XK_v);
    const KeyCode held = other.spare_code();
    ASSERT_NE(held, 0);
    ASSERT_TRUE(other.grab(held, Mod4Mask | ShiftMask));
    other.set_keysyms(held, {XK_v, XK_V});
    if (v != 0) {
        other.set_keysyms(v, {});
    }
}

void remove_v(OtherClient& other) {
    other.set_keysyms(other.code_of(XK_v), {});
}

class ShortcutLossTest : public ::testing::TestWithParam<Loss> {
  protected:
    test::ScopedRuntime runtime_;
    test::ShellHarness shell_{runtime_.runtime()};
};

// A shortcut that cannot be taken again after a change of the mapping is told lost with the text
// that says why, once for each reason; when the key comes back, the shortcut is told back and
// works again.
TEST_P(ShortcutLossTest, IsToldOncePerReasonAndTheShortcutComesBackWithTheKey) {
    shell_.builder().plugin(shell::global_shortcut_plugin());
    shell_.run([&] {
        ShellEventsBarrier barrier;
        std::vector<std::string> reasons;
        std::vector<std::string> restorations;
        std::vector<ShortcutState> states;
        {
            OtherClient other;
            ASSERT_NE(other.display(), nullptr);
            auto registered = shell_.app().global_shortcuts().register_shortcut(
                shortcut, [&](const ShortcutEvent& event) { states.push_back(event.state); },
                [&](std::string_view reason) { reasons.emplace_back(reason); },
                [&](std::string_view message) { restorations.emplace_back(message); });
            ASSERT_TRUE(registered) << registered.error();

            for (const auto& [change, reason] : GetParam().changes) {
                change(other);
                ASSERT_TRUE(barrier.pass(other.display()));
                ASSERT_FALSE(reasons.empty());
                EXPECT_EQ(reasons.back(), reason);
            }
            EXPECT_EQ(reasons, GetParam().told);

            // Another change while the shortcut stays lost tells nothing new.
            other.set_keysyms(other.spare_code(1), {XK_F20});
            ASSERT_TRUE(barrier.pass(other.display()));
            EXPECT_EQ(reasons, GetParam().told);
            EXPECT_TRUE(restorations.empty());
            // The other client puts the mapping back as it goes.
        }
        Display* display = XOpenDisplay(nullptr);
        ASSERT_TRUE(barrier.pass(display));
        XCloseDisplay(display);
        EXPECT_EQ(restorations, std::vector<std::string>{works_again});
        press_and_release(states);
        EXPECT_EQ(reasons, GetParam().told);
        EXPECT_EQ(restorations.size(), 1u);
    });
}

INSTANTIATE_TEST_SUITE_P(
    Mappings, ShortcutLossTest,
    ::testing::Values(
        Loss{"TakenByAnotherProgram",
             {{&move_v_onto_a_key_held_elsewhere, held_elsewhere}},
             {held_elsewhere}},
        Loss{"NoKeyTypesIt", {{&remove_v, no_key_types_it}}, {no_key_types_it}},
        // The key is typed again, but another program holds it now.
        Loss{"NoKeyThenTakenByAnotherProgram",
             {{&remove_v, no_key_types_it}, {&move_v_onto_a_key_held_elsewhere, held_elsewhere}},
             {no_key_types_it, held_elsewhere}},
        Loss{"TakenByAnotherProgramThenNoKey",
             {{&move_v_onto_a_key_held_elsewhere, held_elsewhere}, {&remove_v, no_key_types_it}},
             {held_elsewhere, no_key_types_it}},
        Loss{"TakenByAnotherProgramOnAnotherKey",
             {{&move_v_onto_a_key_held_elsewhere, held_elsewhere},
              {&move_v_onto_a_key_held_elsewhere, held_elsewhere}},
             {held_elsewhere}}),
    [](const auto& info) { return info.param.name; });

// A lost shortcut tried again every few milliseconds instead of seconds.
constexpr std::chrono::milliseconds fast_retry{20};

class ShortcutRetryTest : public ::testing::Test {
  protected:
    test::ScopedRuntime runtime_;
    test::ShellHarness shell_{runtime_.runtime()};
};

// The server tells nobody when another program lets go of its grab: the shortcut that it held is
// taken again by itself, with no change of the mapping, and told back.
TEST_F(ShortcutRetryTest, AShortcutHeldElsewhereComesBackOnceTheOtherProgramLetsGo) {
    shell_.run([&] {
        ShellEventsBarrier barrier;
        OtherClient other;
        ASSERT_NE(other.display(), nullptr);
        shell::KeyGrabShortcuts shortcuts(fast_retry);
        std::vector<std::string> reasons;
        std::vector<std::string> restorations;
        std::vector<ShortcutState> states;
        auto registered = shortcuts.register_shortcut(
            shortcut, [&](const ShortcutEvent& event) { states.push_back(event.state); },
            [&](std::string_view reason) { reasons.emplace_back(reason); },
            [&](std::string_view message) { restorations.emplace_back(message); });
        ASSERT_TRUE(registered) << registered.error();
        EXPECT_EQ(shortcuts.retry_source(), 0u);

        move_v_onto_a_key_held_elsewhere(other);
        ASSERT_TRUE(barrier.pass(other.display()));
        EXPECT_EQ(reasons, std::vector<std::string>{held_elsewhere});
        const guint source = shortcuts.retry_source();
        EXPECT_NE(source, 0u);

        other.ungrab_all();
        ASSERT_TRUE(test::ShellHarness::pump_until([&] { return !restorations.empty(); },
                                                   std::chrono::seconds(5)));
        EXPECT_EQ(restorations, std::vector<std::string>{works_again});
        EXPECT_EQ(reasons.size(), 1u);
        // The source ends with the last loss.
        EXPECT_EQ(shortcuts.retry_source(), 0u);
        EXPECT_EQ(g_main_context_find_source_by_id(nullptr, source), nullptr);
        press_and_release(states);
        EXPECT_EQ(restorations.size(), 1u);
    });
}

// Letting every shortcut go, or destroying the service, while one is lost removes the source that
// tries it again.
TEST_F(ShortcutRetryTest, TheRetryEndsWithTheShortcuts) {
    struct Case {
        const char* name;
        void (*let_go)(std::unique_ptr<shell::KeyGrabShortcuts>&);
    };
    const std::vector<Case> cases = {
        {"unregister_all", [](auto& shortcuts) { shortcuts->unregister_all(); }},
        {"destruction", [](auto& shortcuts) { shortcuts.reset(); }},
    };
    shell_.run([&] {
        ShellEventsBarrier barrier;
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            {
                OtherClient other;
                ASSERT_NE(other.display(), nullptr);
                auto shortcuts = std::make_unique<shell::KeyGrabShortcuts>(fast_retry);
                ASSERT_TRUE(shortcuts->register_shortcut(shortcut, {}, {}, {}));
                remove_v(other);
                ASSERT_TRUE(barrier.pass(other.display()));
                const guint source = shortcuts->retry_source();
                ASSERT_NE(source, 0u);
                ASSERT_NE(g_main_context_find_source_by_id(nullptr, source), nullptr);

                c.let_go(shortcuts);
                EXPECT_EQ(g_main_context_find_source_by_id(nullptr, source), nullptr);
                if (shortcuts) {
                    EXPECT_EQ(shortcuts->retry_source(), 0u);
                }
            }
            // The next case starts from the mapping that the other client put back.
            ASSERT_TRUE(barrier.pass());
        }
    });
}

// A window manager as far as the shell's focus requests go: it says that it takes activation
// requests (_NET_ACTIVE_WINDOW) and records the time that each one carries. Set up before the
// shell first asks what the window manager supports.
class ActivationRecorder {
  public:
    ActivationRecorder() : display_(XOpenDisplay(nullptr)) {
        if (display_ == nullptr) {
            return;
        }
        const ::Window root = DefaultRootWindow(display_);
        check_ = XCreateSimpleWindow(display_, root, 0, 0, 1, 1, 0, 0, 0);
        const Atom check_atom = XInternAtom(display_, "_NET_SUPPORTING_WM_CHECK", False);
        for (const ::Window window : {root, check_}) {
            XChangeProperty(display_, window, check_atom, XA_WINDOW, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&check_), 1);
        }
        active_ = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
        XChangeProperty(display_, root, XInternAtom(display_, "_NET_SUPPORTED", False), XA_ATOM, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(&active_), 1);
        XSelectInput(display_, root, SubstructureNotifyMask);
        XSync(display_, False);
    }
    ~ActivationRecorder() {
        if (display_ == nullptr) {
            return;
        }
        const ::Window root = DefaultRootWindow(display_);
        XDeleteProperty(display_, root, XInternAtom(display_, "_NET_SUPPORTING_WM_CHECK", False));
        XDeleteProperty(display_, root, XInternAtom(display_, "_NET_SUPPORTED", False));
        XCloseDisplay(display_);
    }
    ActivationRecorder(const ActivationRecorder&) = delete;
    ActivationRecorder& operator=(const ActivationRecorder&) = delete;

    bool ready() const { return display_ != nullptr; }
    // The times of the activation requests received so far.
    const std::vector<std::uint32_t>& times() {
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type == ClientMessage && event.xclient.message_type == active_) {
                times_.push_back(static_cast<std::uint32_t>(event.xclient.data.l[1]));
            }
        }
        return times_;
    }

  private:
    Display* display_;
    ::Window check_ = 0;
    Atom active_ = 0;
    std::vector<std::uint32_t> times_;
};

class FocusTimeTest : public ::testing::Test {
  protected:
    ActivationRecorder window_manager_;
    test::ScopedRuntime runtime_;
    test::ShellHarness shell_{runtime_.runtime()};
};

// The key press's time travels with the shortcut event to the focus request, also when the
// request is made on a worker and posted to the main thread long after the key event.
TEST_F(FocusTimeTest, TheKeyPressTimeReachesTheWindowManager) {
    ASSERT_TRUE(window_manager_.ready());
    shell_.builder().plugin(shell::global_shortcut_plugin());
    shell_.run([&] {
        ASSERT_TRUE(gdk_x11_screen_supports_net_wm_hint(
            gdk_screen_get_default(), gdk_atom_intern_static_string("_NET_ACTIVE_WINDOW")))
            << "the shell asked about the window manager before this test set one up";
        auto window = shell_.app().window("main");
        std::vector<ShortcutState> states;
        std::vector<std::uint32_t> pressed;
        auto registered = shell_.app().global_shortcuts().register_shortcut(
            shortcut,
            [&](const ShortcutEvent& event) {
                states.push_back(event.state);
                if (event.state != ShortcutState::pressed) {
                    return;
                }
                pressed.push_back(event.time);
                runtime_.runtime().workers().post("toggle", [window, time = event.time] {
                    EXPECT_TRUE(window->show());
                    EXPECT_TRUE(window->set_focus(time));
                });
            },
            {}, {});
        ASSERT_TRUE(registered) << registered.error();
        press_and_release(states);
        ASSERT_TRUE(
            test::ShellHarness::pump_until([&] { return !window_manager_.times().empty(); }));
        EXPECT_NE(pressed.front(), 0u);
        EXPECT_EQ(window_manager_.times(), pressed);
    });
}

}  // namespace
}  // namespace qm
