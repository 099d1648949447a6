/*
 * Checks the paste keystroke end to end: keys are sent through the synthesiser's own connection
 * and read back by a KeyRecorder window that holds the focus. The expected events are built from
 * keycodes looked up in the current mapping, so the tests do not depend on one layout. Tests that
 * change the layout drain the recorder first, so that only the events of the paste are compared.
 */
#include "x11/key_synthesiser.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/paste_keystroke.hpp"
#include "key_recorder.hpp"

namespace qm {
namespace {

using Events = std::vector<std::string>;

class X11KeySynthesiserTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(recorder.ready()) << "the test window did not get the focus";
        // Drops whatever was queued during start-up, so that each test begins with an empty
        // record.
        recorder.take_events();
        control = recorder.keycode_of("Control_L");
        ASSERT_NE(control, 0);
    }

    static std::string press(int key) { return "press " + std::to_string(key); }
    static std::string release(int key) { return "release " + std::to_string(key); }

    Events paste_of(int v) const {
        return {press(control), press(v), release(v), release(control)};
    }

    test::KeyRecorder recorder;
    x11::KeySynthesiserFactory keys;
    int control = 0;
};

TEST_F(X11KeySynthesiserTest, ControlVReachesTheFocusedWindowInOrder) {
    const int v = recorder.keycode_of("v");
    ASSERT_NE(v, 0);
    ASSERT_TRUE(send_paste_keys(keys));
    EXPECT_EQ(recorder.take_events(), paste_of(v));
}

TEST_F(X11KeySynthesiserTest, TheKeyThatTypesVInTheCurrentLayoutIsUsed) {
    // Looked up before the swap: afterwards this same keycode carries the symbols of "v".
    const int b = recorder.keycode_of("b");
    recorder.swap_keys("v", "b");
    recorder.take_events();
    ASSERT_EQ(recorder.keycode_of("v"), b);
    ASSERT_TRUE(send_paste_keys(keys));
    EXPECT_EQ(recorder.take_events(), paste_of(b));
}

TEST_F(X11KeySynthesiserTest, WithoutAKeyForVASpareKeyIsBoundForTheClickAndRestored) {
    recorder.remove_keysym("v");
    recorder.remove_keysym("V");
    recorder.take_events();
    ASSERT_EQ(recorder.keycode_of("v"), 0);

    ASSERT_TRUE(send_paste_keys(keys));
    const Events events = recorder.take_events();
    // Checked before events[2] is used, which must be the press that follows Control and the
    // mapping change.
    ASSERT_EQ(events.size(), 6U) << testing::PrintToString(events);
    ASSERT_TRUE(events[2].starts_with("press ")) << testing::PrintToString(events);
    // Skips the six characters of "press ", so "press 93" gives 93.
    const int spare = std::stoi(events[2].substr(6));
    EXPECT_NE(spare, control);
    // Bound for the click, unbound again after the modifier's release.
    EXPECT_EQ(events, (Events{press(control), "mapping", press(spare), release(spare),
                              release(control), "mapping"}));
    EXPECT_FALSE(recorder.has_symbols(spare));
    EXPECT_EQ(recorder.keycode_of("v"), 0);
}

TEST_F(X11KeySynthesiserTest, KeysStillHeldAreReleasedWhenTheSynthesiserIsDiscarded) {
    {
        auto synthesiser = keys.create();
        ASSERT_TRUE(synthesiser);
        ASSERT_TRUE((*synthesiser)->press_paste_modifier());
        // Only the press has arrived, so the release seen after the scope ends comes from
        // destroying the synthesiser.
        EXPECT_EQ(recorder.take_events(), (Events{press(control)}));
    }
    EXPECT_EQ(recorder.take_events(), (Events{release(control)}));
}

TEST(X11KeySynthesiserFactory, ADisplayThatCannotBeOpenedIsAFailure) {
    x11::KeySynthesiserFactory nowhere(":4242");
    EXPECT_FALSE(nowhere.create());
    // The failure to create a synthesiser must also reach callers of send_paste_keys, as a
    // paste_error.
    const auto sent = send_paste_keys(nowhere);
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().code, ErrorCode::paste_error);
}

}  // namespace
}  // namespace qm
