#include <cstdlib>
#include <filesystem>

#include "support/temp_dir.hpp"
#include "support/xvfb_environment.hpp"

namespace {

// A private Xvfb, and a home of its own for the program's data, configuration and runtime
// folders (the web engine's caches included), so no test touches the user's files.
class ShellEnvironment : public qm::test::XvfbEnvironment {
  public:
    void SetUp() override {
        XvfbEnvironment::SetUp();
        home_ = std::make_unique<qm::test::TempDir>();
        for (const auto& [variable, folder] : {std::pair{"HOME", "home"},
                                               {"XDG_DATA_HOME", "data"},
                                               {"XDG_CONFIG_HOME", "config"},
                                               {"XDG_CACHE_HOME", "cache"},
                                               {"XDG_RUNTIME_DIR", "runtime"}}) {
            const auto path = home_->path() / folder;
            std::filesystem::create_directories(path);
            std::filesystem::permissions(path, std::filesystem::perms::owner_all);
            ::setenv(variable, path.c_str(), 1);
        }
        // No GPU under Xvfb.
        ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
        ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    }
    void TearDown() override {
        home_.reset();
        XvfbEnvironment::TearDown();
    }

  private:
    std::unique_ptr<qm::test::TempDir> home_;
};

const auto* const environment = ::testing::AddGlobalTestEnvironment(new ShellEnvironment);

}  // namespace
