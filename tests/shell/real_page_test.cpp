// The page of this build, embedded as the program embeds it, in the real web view: its script
// and stylesheet load under the security policy and it calls the back end over the bridge.

#include <gtest/gtest.h>

#include <mutex>
#include <set>

#include "shell/web/page_assets.hpp"
#include "shell/web/page_service.hpp"
#include "support/scoped_runtime.hpp"
#include "support/shell_harness.hpp"

namespace qm {
namespace {

TEST(RealPageTest, TheBuiltPageRunsAndCallsTheBackEnd) {
    const shell::EmbeddedAssets assets = shell::embedded_page_assets();
    ASSERT_NE(assets.find("/index.html"), nullptr);
    ASSERT_EQ(assets.files.size(), 3u);  // the document, its script and its stylesheet
    std::vector<test::TestPage::File> files;
    // The harness takes a test page; the real files go in as they are, decompressed here.
    for (const auto& file : assets.files) {
        files.push_back({file.path, shell::serve_page(assets, {}, file.path).body});
    }
    const test::TestPage page(files);
    test::ScopedRuntime runtime;
    test::ShellHarness shell(runtime.runtime(), page);
    std::set<std::string> called;
    shell.builder().on_command([&](Application&, CommandCall& call) {
        called.insert(call.name);
        return false;  // answered "Command … not found": the page shows its error state
    });
    shell.run([&] {
        ASSERT_TRUE(
            test::ShellHarness::pump_until([&] { return called.contains("list_history"); }));
        EXPECT_EQ(shell.eval("return document.getElementById('root').childElementCount > 0"),
                  "true");
        EXPECT_EQ(shell.eval("return document.styleSheets.length"), "1");
    });
}

}  // namespace
}  // namespace qm
