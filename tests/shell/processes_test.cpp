// What a process of the program does as a whole: a failing setup hook ends it with the report,
// and a second launch hands its arguments to the running instance before any later plug-in (so
// it never grabs the shortcut) and before it opens the display, and ends with status 0.

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>

#include "session/single_instance.hpp"
#include "shell/shell_plugins.hpp"
#include "support/scoped_runtime.hpp"
#include "support/shell_harness.hpp"
#include "support/x_display.hpp"

namespace qm {
namespace {

TEST(ProcessesTest, AFailingSetupHookEndsTheProcessWithTheReport) {
    const auto result =
        test::run_process({QM_SHELL_PROBE, "setup-fails"}, {}, true, std::chrono::seconds(60));
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.output.find("Failed to setup app: error encountered during setup hook: the "
                                 "history database was made by a newer version\n"),
              std::string::npos)
        << result.output;
    EXPECT_EQ(result.output.find("ready"), std::string::npos);
}

TEST(ProcessesTest, ASecondLaunchHandsOverToTheRunningInstance) {
    test::ScopedRuntime runtime;
    test::ShellHarness shell(runtime.runtime());
    std::mutex mutex;
    std::vector<shell::SecondLaunch> launches;
    bool on_worker = true;
    shell.builder()
        .plugin(shell::single_instance_plugin([&](Application&, shell::SecondLaunch launch) {
            std::lock_guard lock(mutex);
            on_worker = on_worker && !g_main_context_is_owner(nullptr);
            launches.push_back(std::move(launch));
        }))
        .plugin(shell::global_shortcut_plugin())
        .setup([](shell::ShellApplication& app) -> std::expected<void, std::string> {
            return app.global_shortcuts().register_shortcut("Super+Shift+V", [](const auto&) {}, {},
                                                            {});
        });
    shell.run([&] {
        const auto result =
            test::run_process({QM_SHELL_PROBE, "second-launch", "--background", "x y"}, {}, true,
                              std::chrono::seconds(60));
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_NE(result.output.find("handed over: \n"), std::string::npos) << result.output;
        EXPECT_EQ(result.output.find("ready"), std::string::npos) << result.output;
        ASSERT_TRUE(test::ShellHarness::pump_until([&] {
            std::lock_guard lock(mutex);
            return !launches.empty();
        }));
        {
            std::lock_guard lock(mutex);
            EXPECT_EQ(
                launches[0].arguments,
                (std::vector<std::string>{QM_SHELL_PROBE, "second-launch", "--background", "x y"}));
            EXPECT_FALSE(launches[0].working_directory.empty());
        }

        // The hand-over comes before the display is opened: a launch without one hands over too.
        const std::string display = std::getenv("DISPLAY");
        ::unsetenv("DISPLAY");
        const auto without_display = test::run_process({QM_SHELL_PROBE, "second-launch"}, {}, true,
                                                       std::chrono::seconds(60));
        ::setenv("DISPLAY", display.c_str(), 1);
        EXPECT_EQ(without_display.exit_code, 0);
        EXPECT_NE(without_display.output.find("handed over: \n"), std::string::npos)
            << without_display.output;
        ASSERT_TRUE(test::ShellHarness::pump_until([&] {
            std::lock_guard lock(mutex);
            return launches.size() >= 2;
        }));
        std::lock_guard lock(mutex);
        EXPECT_EQ(launches[1].arguments,
                  (std::vector<std::string>{QM_SHELL_PROBE, "second-launch"}));
    });
    EXPECT_TRUE(on_worker);
    // With the first instance gone, a launch is the first instance again.
    const auto alone =
        test::run_process({QM_SHELL_PROBE, "second-launch"}, {}, true, std::chrono::seconds(60));
    EXPECT_EQ(alone.exit_code, 5) << alone.output;
    EXPECT_NE(alone.output.find("ready\n"), std::string::npos) << alone.output;
}

// Setup waits on the main thread for work of the runtime's workers. Launches handed over
// meanwhile hold no worker while they wait for the main thread: with one launch more than there
// are workers, setup still gets its work done and ends, and then every launch is answered (its
// handler asks the main thread whether the window is visible).
TEST(ProcessesTest, LaunchesDuringSetupLeaveTheWorkersToSetup) {
    test::ScopedRuntime runtime;
    test::ShellHarness shell(runtime.runtime());
    constexpr std::size_t launch_count = test::ScopedRuntime::workers + 1;
    std::mutex mutex;
    std::vector<std::expected<bool, WindowError>> answers;
    bool setup_work_done = false;
    shell.builder()
        .plugin(shell::single_instance_plugin([&](Application& app, shell::SecondLaunch) {
            auto visible = app.window("main")->is_visible();
            std::lock_guard lock(mutex);
            answers.push_back(std::move(visible));
        }))
        .setup([&](shell::ShellApplication& app) -> std::expected<void, std::string> {
            const auto socket = session::instance_socket_path(app.context().identifier);
            EXPECT_TRUE(socket);
            for (std::size_t i = 0; i < launch_count && socket; ++i) {
                // Returns once the running instance has the message.
                EXPECT_TRUE(session::SingleInstance::hand_over(*socket, {{"launch"}, "/"}));
            }
            // As the program's setup opens the store: a job of the workers, waited for here.
            // The wait is bounded only so that a deadlock fails the test instead of hanging it.
            auto done = std::make_shared<std::promise<void>>();
            auto finished = done->get_future();
            app.runtime().workers().post("setup work", [done] { done->set_value(); });
            setup_work_done =
                finished.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
            return {};
        });
    shell.run([&] {
        EXPECT_TRUE(setup_work_done);
        ASSERT_TRUE(test::ShellHarness::pump_until([&] {
            std::lock_guard lock(mutex);
            return answers.size() == launch_count;
        }));
        std::lock_guard lock(mutex);
        for (const auto& answer : answers) {
            EXPECT_EQ(answer, false);
        }
    });
}

}  // namespace
}  // namespace qm
