// The web view draws on the CPU only where the machine has no GPU render node.

#include "shell/drawing_mode.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace qm {
namespace {

// Checks GPU detection against temporary directories filled with chosen entry names, and checks
// that a drawing choice already in the environment survives the call that would otherwise make
// one.
TEST(DrawingModeTest, ARenderNodeIsAGpuAndCardsOrNothingAreNot) {
    struct Case {
        std::vector<std::string> entries;
        bool gpu;
    };
    const std::vector<Case> cases = {
        {{}, false},
        {{"card0"}, false},
        {{"by-path", "card0", "renderD128"}, true},
        {{"renderD129"}, true},
    };
    for (const auto& [entries, gpu] : cases) {
        test::TempDir dir;
        for (const auto& name : entries) {
            // Empty ordinary files are enough, since a name such as renderD128 decides the result.
            test::write_file(dir / name, "");
        }
        EXPECT_EQ(shell::has_render_node(dir.path()), gpu) << testing::PrintToString(entries);
    }
    test::TempDir dir;
    // A directory that does not exist counts as having no GPU.
    EXPECT_FALSE(shell::has_render_node(dir / "missing"));
}

TEST(DrawingModeTest, TheUsersOwnChoiceStands) {
    ::setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "0", 1);
    // The variable must be set before this call, which has to leave "0" alone with or without a
    // GPU.
    shell::prefer_cpu_drawing_without_gpu();
    EXPECT_STREQ(std::getenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING"), "0");
    ::unsetenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING");
}

}  // namespace
}  // namespace qm
