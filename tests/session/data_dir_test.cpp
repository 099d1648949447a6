// The application-data directory: $XDG_DATA_HOME when it is absolute, else ~/.local/share.

#include "session/data_dir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace qm {
namespace {

// An unset variable and an empty one are different inputs, so an empty optional must remove the
// variable and not set it to "".
void set_or_unset(const char* name, const std::optional<std::string>& value) {
    if (value) {
        ::setenv(name, value->c_str(), 1);
    } else {
        ::unsetenv(name);
    }
}

TEST(DataDirTest, FollowsTheXdgVariablesAndRefusesRelativeOnes) {
    struct Case {
        std::optional<std::string> data_home;
        std::optional<std::string> home;
        std::optional<std::string> expected;  // none: refused
    };
    // An empty or relative XDG_DATA_HOME is passed over in favour of HOME, not treated as an
    // error. The refusal comes only when HOME is then needed and is relative or unset.
    const Case cases[] = {
        {"/data", "/home/u", "/data/org.example.test"},
        {std::nullopt, "/home/u", "/home/u/.local/share/org.example.test"},
        {"", "/home/u", "/home/u/.local/share/org.example.test"},
        {"relative/data", "/home/u", "/home/u/.local/share/org.example.test"},
        {std::nullopt, "relative", std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data_home.value_or("(unset)") + " / " + c.home.value_or("(unset)"));
        // The environment belongs to the whole process, so each round sets or removes both
        // variables and no value from the round before decides the result.
        set_or_unset("XDG_DATA_HOME", c.data_home);
        set_or_unset("HOME", c.home);
        const auto dir = session::app_data_dir("org.example.test");
        if (c.expected) {
            ASSERT_TRUE(dir) << dir.error();
            EXPECT_EQ(*dir, *c.expected);
        } else {
            EXPECT_FALSE(dir);
        }
    }
}

}  // namespace
}  // namespace qm
