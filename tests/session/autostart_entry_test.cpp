// Start at login through the XDG autostart entry.

#include "session/autostart_entry.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace qm {
namespace {

namespace fs = std::filesystem;

TEST(AutostartTest, TheEntryRunsTheExecutableWithItsArgumentsQuoted) {
    // Two layers of escaping apply. A quote, dollar sign, backtick or backslash first gets a
    // backslash, then each backslash is doubled for the file's string format. So one backslash
    // becomes two and then four, and a quote ends up behind two. A percent sign is doubled, since
    // a single one starts a field code.
    const std::pair<std::string, std::string> cases[] = {
        {"/usr/bin/quillmarch", "\"/usr/bin/quillmarch\""},
        {"/opt/my apps/q", "\"/opt/my apps/q\""},
        {"/a\"b", "\"/a\\\\\"b\""},
        {"/a$b`c", "\"/a\\\\$b\\\\`c\""},
        {"/a\\b", "\"/a\\\\\\\\b\""},
        {"/100%", "\"/100%%\""},
    };
    for (const auto& [argument, quoted] : cases) {
        SCOPED_TRACE(argument);
        EXPECT_EQ(session::exec_argument(argument).value_or("refused"), quoted);
    }
    // A line feed is refused rather than escaped.
    EXPECT_FALSE(session::exec_argument("/a\nb"));
    const session::AutostartEntry entry("/x.desktop", "Quillmarch", "/opt/q q", {"--background"});
    // The line feeds on both sides pin a whole line, so extra text before or after it would fail.
    EXPECT_NE(entry.contents()->find("\nExec=\"/opt/q q\" \"--background\"\n"), std::string::npos);
    EXPECT_NE(entry.contents()->find("\nName=Quillmarch\n"), std::string::npos);
}

TEST(AutostartTest, EnableWritesTheEntryAndDisableRemovesIt) {
    test::TempDir dir;
    ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    const auto file = session::AutostartEntry::default_file("Quillmarch");
    ASSERT_TRUE(file);
    EXPECT_EQ(*file, dir.path() / "autostart" / "Quillmarch.desktop");
    const session::AutostartEntry entry(*file, "Quillmarch", "/usr/bin/quillmarch",
                                        {"--background"});
    // Comparing with false also requires that the query itself succeeded.
    EXPECT_EQ(entry.is_enabled(), false);
    ASSERT_TRUE(entry.enable());
    EXPECT_EQ(entry.is_enabled(), true);
    EXPECT_TRUE(entry.enable());  // again: replaced, not duplicated
    EXPECT_EQ(std::distance(fs::directory_iterator(file->parent_path()), fs::directory_iterator()),
              1);
    ASSERT_TRUE(entry.disable());
    EXPECT_EQ(entry.is_enabled(), false);
    // Disabling an entry that is already gone counts as success.
    EXPECT_TRUE(entry.disable());
}

}  // namespace
}  // namespace qm
