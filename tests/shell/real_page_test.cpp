// The page of this build, embedded as the program embeds it, in the real web view: its script
// and stylesheet load under the security policy and it calls the back end over the bridge.

#include <glib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "shell/web/page_assets.hpp"
#include "shell/web/page_service.hpp"
#include "support/scoped_runtime.hpp"
#include "support/shell_harness.hpp"

namespace qm {
namespace {

// Runs the page of this build, embedded as the program embeds it (the harness takes a test page:
// the real files go in as they are, decompressed here), until it has asked for the history; then
// `body`, still in the running shell.
void run_built_page(const std::function<void(test::ShellHarness&)>& body) {
    const shell::EmbeddedAssets assets = shell::embedded_page_assets();
    std::vector<test::TestPage::File> files;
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
        body(shell);
    });
}

// Every file in the web engine's folder below the folder that the variable `name` names: the
// engine keeps its cache and website data in a folder named after the program.
std::vector<std::filesystem::path> engine_files_below(const char* name) {
    std::vector<std::filesystem::path> files;
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::path(std::getenv(name)) / g_get_prgname();
    for (std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        if (!it->is_directory()) {
            files.push_back(it->path());
        }
    }
    return files;
}

TEST(RealPageTest, TheBuiltPageRunsAndCallsTheBackEnd) {
    const shell::EmbeddedAssets assets = shell::embedded_page_assets();
    ASSERT_NE(assets.find("/index.html"), nullptr);
    ASSERT_EQ(assets.files.size(), 3u);  // the document, its script and its stylesheet
    run_built_page([](test::ShellHarness& shell) {
        EXPECT_EQ(shell.eval("return document.styleSheets.length"), "1");
    });
}

// The web engine keeps no cache and no website data of the page on disk: the page is the
// program's own, served from memory, and its state lives in the history.
TEST(RealPageTest, TheWebEngineWritesNothingToDisk) {
    run_built_page([](test::ShellHarness&) {});
    EXPECT_EQ(engine_files_below("XDG_CACHE_HOME"), std::vector<std::filesystem::path>{});
    EXPECT_EQ(engine_files_below("XDG_DATA_HOME"), std::vector<std::filesystem::path>{});
}

}  // namespace
}  // namespace qm
