/*
 * Checks settings as they are written to and read back from the history database. A new store
 * already yields the defaults, an accepted save comes back unchanged, and a refused one leaves the
 * stored values alone. The last test damages the preferences table to show that database trouble
 * surfaces as a storage error and not as default settings.
 */
#include "store/settings.hpp"

#include <gtest/gtest.h>

#include "support/history_fixture.hpp"

namespace qm {
namespace {

const AppError separator_refused(
    ErrorCode::invalid_input, "Paste separator must be at most 1024 bytes without NUL characters");
const AppError window_refused(ErrorCode::invalid_input,
                              "Window width and height must be between 360 and 4096.");

using SettingsTest = test::HistoryFixture;

TEST_F(SettingsTest, NewStoreHasTheDefaults) {
    auto loaded = load_settings(*history);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, Settings{});
    EXPECT_EQ(loaded->to_json(),
              R"({"captureImages":true,"pasteSeparator":"\n\n","windowWidth":460,)"
              R"("windowHeight":520,"stageSelection":true,"showShortcutBar":true})");
}

TEST_F(SettingsTest, SavedValuesComeBack) {
    // 4096 and 360 are the two ends of the allowed range, and each field differs from its default,
    // so one that was not stored would show. The separator mixes a non-ASCII dash, quotes and a
    // backslash to test the escaping in to_json.
    const Settings saved{false, " | \u2013 \"quoted\" \\", 4'096, 360, false, false};
    ASSERT_TRUE(save_settings(*history, saved));
    EXPECT_EQ(load_settings(*history), saved);
    EXPECT_EQ(saved.to_json(),
              "{\"captureImages\":false,\"pasteSeparator\":\" | \u2013 \\\"quoted\\\" \\\\\","
              "\"windowWidth\":4096,\"windowHeight\":360,\"stageSelection\":false,"
              "\"showShortcutBar\":false}");
    // An empty separator is a real choice and must not turn back into the default of two line
    // breaks.
    ASSERT_TRUE(save_settings(*history, Settings{true, "", 460, 520, true, true}));
    EXPECT_EQ(load_settings(*history)->paste_separator, "");
}

TEST_F(SettingsTest, ChecksComeFirstAndChangeNothing) {
    // Shows that the limit counts bytes: measured in characters, this separator would be well
    // within 1024.
    std::string wide;
    for (int i = 0; i < 400; ++i) {
        wide += "\u20ac";  // 400 characters, 1,200 bytes
    }
    struct Case {
        std::string separator;
        std::uint32_t width;
        std::uint32_t height;
        std::optional<AppError> error;
    };
    // The pairs sit on both sides of each limit: 1,024 and 1,025 bytes, 360 and 359, 4,096 and
    // 4,097. The string with a NUL gets its length of 10 explicitly, or it would end after "ab"
    // and be accepted.
    const Case cases[] = {
        {std::string(1'024, '-'), 460, 520, std::nullopt},
        {std::string(1'025, '-'), 460, 520, separator_refused},
        {std::string("ab\0cdefghi", 10), 460, 520, separator_refused},
        {wide, 460, 520, separator_refused},
        {",", 360, 4'096, std::nullopt},
        {",", 359, 520, window_refused},
        {",", 460, 359, window_refused},
        {",", 4'097, 520, window_refused},
        {",", 460, 4'097, window_refused},
        {",", 0, 520, window_refused},
        {std::string(1'025, '-'), 0, 0, separator_refused},  // the separator is checked first
    };
    for (const auto& c : cases) {
        // Puts the defaults back before each attempt. Otherwise a refused case would find the
        // values of the last accepted one and the comparison below would fail.
        ASSERT_TRUE(save_settings(*history, Settings{}));
        const Settings attempt{false, c.separator, c.width, c.height, false, false};
        auto saved = save_settings(*history, attempt);
        if (c.error) {
            ASSERT_FALSE(saved) << c.width << "x" << c.height;
            EXPECT_EQ(test::error_of(saved), *c.error);
            EXPECT_EQ(load_settings(*history), Settings{});
        } else {
            EXPECT_TRUE(saved) << c.width << "x" << c.height;
            EXPECT_EQ(load_settings(*history), attempt);
        }
    }
}

TEST_F(SettingsTest, DatabaseFailuresAreStorageErrors) {
    const AppError failure(ErrorCode::storage_error, "Could not update clipboard history");
    // With the table in place but its row gone, loading is an error; the defaults are not filled
    // in.
    exec("DELETE FROM preferences");
    EXPECT_EQ(test::error_of(load_settings(*history)), failure);
    exec("DROP TABLE preferences");
    EXPECT_EQ(test::error_of(load_settings(*history)), failure);
    EXPECT_EQ(test::error_of(save_settings(*history, Settings{})), failure);
}

}  // namespace
}  // namespace qm
