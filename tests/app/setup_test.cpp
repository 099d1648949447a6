/*
 * Runs the application's start-up against a fake shell and a real database in a temporary
 * directory, then looks at what was registered, what the window was told and what is left on disk.
 * The first tests cover two helpers, the recognition of a login launch and the preparation of the
 * data directory. The fixture builds the application only when a test asks, so that an earlier
 * run's files can be laid down first. A setup that got as far as the capture thread must be
 * followed by the exit event and then the runtime's shutdown, in that order. The last tests hold
 * the store's opening with a mutex to fix the moment at which an exit is asked for or a worker
 * must be free.
 */
#include "app/setup.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "app/handlers.hpp"
#include "clipboard/capture_monitor.hpp"
#include "clipboard/own_writes.hpp"
#include "clipboard/writer.hpp"
#include "commands/window_frame.hpp"
#include "fake_shell_application.hpp"
#include "runtime/block_on.hpp"
#include "runtime/fifo_mutex.hpp"
#include "runtime/runtime.hpp"
#include "store/history.hpp"
#include "store/settings.hpp"
#include "store/sqlite.hpp"
#include "support/temp_dir.hpp"
#include "support/thread_waits.hpp"

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::FakeShellApplication;

// The mask also keeps the set-id and sticky bits, so comparing with owner_all demands exactly 0700
// and none of those.
fs::perms mode_of(const fs::path& path) {
    return fs::status(path).permissions() & fs::perms::mask;
}

// Whether a descriptor of this process refers to `file`: the store holds its database open.
bool held_open(const fs::path& file) {
    // On Linux each entry here is a symbolic link to what the descriptor has open.
    for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
        // A descriptor can be closed between the listing and this read. With the error argument
        // that yields an empty path, which does not match, instead of an exception.
        std::error_code error;
        // Compared as text, so `file` has to be absolute and free of symbolic links.
        if (fs::read_symlink(fd.path(), error) == file) {
            return true;
        }
    }
    return false;
}

TEST(IsBackgroundLaunch, MatchesOnlyTheExactArgument) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        bool background;
    };
    // The search covers the whole list, the program path included, and an empty list is simply not
    // a login launch. Case, dashes and trailing characters all count.
    const std::vector<Case> cases = {
        {"plain launch", {"/usr/bin/quillmarch"}, false},
        {"login launch", {"/usr/bin/quillmarch", "--background"}, true},
        {"among other arguments", {"quillmarch", "--automation", "--background", "x"}, true},
        {"as the program path", {"--background"}, true},
        {"prefix of a longer argument", {"quillmarch", "--background=yes"}, false},
        {"other case", {"quillmarch", "--Background"}, false},
        {"single dash", {"quillmarch", "-background"}, false},
        {"with a trailing space", {"quillmarch", "--background "}, false},
        {"no arguments at all", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_background_launch(c.arguments), c.background);
    }
}

TEST(PrepareDataDir, CreatesMissingParentsAndRestrictsTheDirectory) {
    test::TempDir temp;
    // Neither "data" nor "deeper" exists yet. Only the last directory's mode is checked below.
    const auto dir = temp / "data/deeper/org.quillmarch.app";
    ASSERT_TRUE(prepare_data_dir(dir));
    EXPECT_TRUE(fs::is_directory(dir));
    EXPECT_EQ(mode_of(dir), fs::perms::owner_all);
}

TEST(PrepareDataDir, RestrictsAnExistingDirectoryWhateverItsBits) {
    // One mode is too open, one gives no access at all and one lets the owner list but not enter;
    // all must end as 0700.
    for (const auto bits : {fs::perms::all, fs::perms::none, fs::perms::owner_read}) {
        SCOPED_TRACE(static_cast<int>(bits));
        test::TempDir temp;
        const auto dir = temp / "org.quillmarch.app";
        fs::create_directory(dir);
        // Written before the mode is changed, because a directory without write and search
        // permission would not take the file.
        test::write_file(dir / "history.sqlite", "kept");
        fs::permissions(dir, bits);
        ASSERT_TRUE(prepare_data_dir(dir));
        EXPECT_EQ(mode_of(dir), fs::perms::owner_all);
        // Reading the file back relies on the access that prepare_data_dir has just restored.
        EXPECT_EQ(test::read_file(dir / "history.sqlite"), "kept");
    }
}

TEST(PrepareDataDir, RefusesAFileInTheWayAndLeavesItAlone) {
    test::TempDir temp;
    const auto file = temp / "org.quillmarch.app";
    test::write_file(file, "a file");
    // This is mode 0640, which differs from 0700, so a change made before the refusal would be
    // noticed.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    const auto result = prepare_data_dir(file);
    ASSERT_FALSE(result);
    EXPECT_FALSE(result.error().empty());
    EXPECT_EQ(mode_of(file),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    // Here the obstacle is a parent and not the path itself; the error is the system's own text
    // for it.
    const auto below = prepare_data_dir(file / "child");
    ASSERT_FALSE(below);
    EXPECT_EQ(below.error(), std::make_error_code(std::errc::not_a_directory).message());
}

class SetupTest : public ::testing::Test {
  protected:
    ~SetupTest() override {
        // The capture thread of a successful setup ends as at the end of a run.
        if (app_) {
            on_run_event(*app_, shell::RunEvent{shell::RunEvent::Kind::exit, 0});
        }
        runtime_.shutdown();
    }

    // Call it after any files are in place, since the arguments and the window are fixed here. The
    // reference lasts until app_ is reset or replaced, and window_ stays null without a window.
    FakeShellApplication& make_app(std::vector<std::string> arguments = {"quillmarch"},
                                   bool with_window = true) {
        app_ = std::make_unique<FakeShellApplication>(runtime_, dir_, std::move(arguments));
        if (with_window) {
            window_ = app_->inner.add_window("main");
        }
        return *app_;
    }

    // A database whose settings row holds the given window size, as an earlier run left it.
    void save_window_size(std::uint32_t width, std::uint32_t height) {
        // Setup has not run yet at this point, so the directory must be made here.
        fs::create_directories(dir_);
        auto history = rt::block_on(open_history(dir_ / "history.sqlite", runtime_));
        // A failed ASSERT in a helper leaves only the helper: the calling test is marked as failed
        // but goes on.
        ASSERT_TRUE(history);
        Settings settings;
        settings.window_width = width;
        settings.window_height = height;
        ASSERT_TRUE(save_settings(**history, settings));
    }

    // The order of these members matters: dir_ is derived from temp_, and app_ is destroyed before
    // the directory and the runtime that it uses.
    rt::Runtime runtime_{2, 2};
    test::TempDir temp_;
    // The "share" level does not exist, so a first setup also has to create a parent.
    fs::path dir_ = temp_ / "share/org.quillmarch.app";
    std::unique_ptr<FakeShellApplication> app_;
    std::shared_ptr<test::FakeWindow> window_;
};

TEST_F(SetupTest, AnOrdinaryLaunchRegistersEverythingAndShowsTheWindowAtTheSavedSize) {
    save_window_size(800, 600);
    auto& app = make_app();
    const auto result = setup(app);
    ASSERT_TRUE(result) << result.error();

    EXPECT_EQ(mode_of(dir_), fs::perms::owner_all);
    const auto& handle = app.handle();
    ASSERT_TRUE(handle.state<History>());
    const auto frame = handle.state<WindowFrame>();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->size(), (WindowFrame::Size{800, 600}));
    const auto clipboard = handle.state<NativeClipboard>();
    ASSERT_TRUE(clipboard);
    // The capture thread finds the very cell the writer records its own writes in.
    EXPECT_EQ(handle.state<OwnWrites>(), clipboard->own_writes);
    EXPECT_TRUE(handle.state<CaptureMonitor>());
    EXPECT_TRUE(app.shortcuts.registered("Super+Shift+V"));

    // The whole list is compared, so order counts: the window gets its size before it is shown and
    // the focus last. No key press led to this focus, so the entry carries no time.
    EXPECT_EQ(app.inner.log->calls(),
              (std::vector<std::string>{"main.unmaximize", "main.set_size 800x600", "main.show",
                                        "main.set_focus"}));
    EXPECT_TRUE(window_->visible());
    EXPECT_TRUE(window_->focused());
    // Showing at start-up is not an opening of the window: the page is not told.
    EXPECT_EQ(app.inner.events->count("window-opened"), 0u);
}

TEST_F(SetupTest, ALoginLaunchRegistersEverythingAndLeavesTheWindowHidden) {
    auto& app = make_app({"quillmarch", "--background"});
    ASSERT_TRUE(setup(app));
    EXPECT_TRUE(app.handle().state<History>());
    EXPECT_TRUE(app.handle().state<CaptureMonitor>());
    // No earlier run saved a size, so the frame holds 460 by 520.
    EXPECT_EQ(app.handle().state<WindowFrame>()->size(), (WindowFrame::Size{460, 520}));
    EXPECT_TRUE(app.shortcuts.registered("Super+Shift+V"));
    // Not even the resize is made on a hidden start.
    EXPECT_TRUE(app.inner.log->calls().empty());
    EXPECT_FALSE(window_->visible());
}

TEST_F(SetupTest, WithoutAMainWindowSetupSucceedsAndShowsNothing) {
    auto& app = make_app({"quillmarch"}, false);
    ASSERT_TRUE(setup(app));
    // Capturing does not depend on there being a window.
    EXPECT_TRUE(app.handle().state<CaptureMonitor>());
    EXPECT_TRUE(app.inner.log->calls().empty());
}

TEST_F(SetupTest, TheShortcutPressTogglesTheWindowAndItsReleaseDoesNot) {
    auto& app = make_app();
    ASSERT_TRUE(setup(app));
    // Drops the calls made at start-up, so that what is read below comes from the shortcut.
    app.inner.log->clear();
    app.shortcuts.fire("Super+Shift+V", ShortcutState::pressed, 1000);
    app.shortcuts.fire("Super+Shift+V", ShortcutState::released, 1090);
    // Setup left the window shown, so the first press hides it and the release changes nothing.
    // The second press, at 52000, shows it again.
    EXPECT_FALSE(window_->visible());
    app.shortcuts.fire("Super+Shift+V", ShortcutState::pressed, 52000);
    EXPECT_TRUE(window_->visible());
    // Two toggles but one event: hiding is not announced to the page.
    EXPECT_EQ(app.inner.events->count("window-opened"), 1u);
    // The window is focused with the time of the key press that showed it.
    EXPECT_EQ(app.inner.log->calls().back(), "main.set_focus at 52000");
}

TEST_F(SetupTest, AShortcutLostLaterIsToldToThePageAndOnStandardError) {
    auto& app = make_app();
    ASSERT_TRUE(setup(app));
    const std::string reason =
        R"(The shortcut "Super+Shift+V" cannot be used: another program holds it.)";
    // Capturing starts after setup, so the text holds only what the loss itself writes.
    testing::internal::CaptureStderr();
    app.shortcuts.lose("Super+Shift+V", reason);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Quillmarch: " + reason + "\n");
    // The page gets the bare reason with its quotes escaped for JSON, without the program's name
    // that is put before it on standard error.
    EXPECT_EQ(app.inner.events->payloads("native-error"),
              std::vector<std::string>{
                  R"({"code":"invalid_input","message":"The shortcut \"Super+Shift+V\" cannot )"
                  R"(be used: another program holds it."})"});
}

TEST_F(SetupTest, AShortcutThatWorksAgainIsToldOnStandardErrorOnly) {
    auto& app = make_app();
    ASSERT_TRUE(setup(app));
    testing::internal::CaptureStderr();
    app.shortcuts.restore("Super+Shift+V", R"(The shortcut "Super+Shift+V" works again.)");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Quillmarch: The shortcut \"Super+Shift+V\" works again.\n");
    EXPECT_EQ(app.inner.events->count("native-error"), 0u);
}

TEST_F(SetupTest, ANewerDatabaseFailsWithTheOpeningTextAndShowsNothing) {
    fs::create_directories(dir_);
    {
        // The block closes this pool before setup opens the same file.
        auto pool = db::Pool::open(dir_ / "history.sqlite", true);
        ASSERT_TRUE(pool);
        // Version 8 stands for a schema beyond those the program knows, which is what makes the
        // opening refuse the file.
        ASSERT_TRUE((*pool)->acquire()->execute_batch(
            "CREATE TABLE schema_migrations (version INTEGER PRIMARY KEY);"
            "INSERT INTO schema_migrations VALUES (8);"));
    }
    auto& app = make_app();
    const auto result = setup(app);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              "encountered unexpected or invalid data: Database was created by a newer Quillmarch "
              "version");
    // The store comes before the shortcut and the window, so its failure leaves both untouched.
    EXPECT_FALSE(app.handle().state<History>());
    EXPECT_FALSE(app.shortcuts.registered("Super+Shift+V"));
    EXPECT_FALSE(window_->visible());
}

TEST_F(SetupTest, FailuresOfLaterStepsEndSetupWithTheirText) {
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas below cannot capture anything; all they need
        // comes in as arguments.
        void (*arrange)(FakeShellApplication&, test::FakeWindow&);
        std::string text;
        // Whether the window is visible after setup returns. A failure does not undo earlier
        // steps: when the focus is refused, the window stays shown.
        bool shown;
    };
    const std::vector<Case> cases = {
        {"shortcut refused",
         [](FakeShellApplication& app, test::FakeWindow&) {
             app.shortcuts.refuse("Super+Shift+V is already taken by another program");
         },
         "Super+Shift+V is already taken by another program", false},
        {"show refused",
         [](FakeShellApplication&, test::FakeWindow& window) { window.fail({.show = true}); },
         "show refused", false},
        {"focus refused after the show",
         [](FakeShellApplication&, test::FakeWindow& window) { window.fail({.set_focus = true}); },
         "focus refused", true},
        {"resize refused is dropped",
         [](FakeShellApplication&, test::FakeWindow& window) {
             window.fail({.unmaximize = true, .set_size = true});
         },
         "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir temp;
        rt::Runtime runtime(2, 2);
        // Each case has its own directory, runtime and application, so nothing registered or
        // injected by one reaches the next.
        FakeShellApplication app(runtime, temp / "org.quillmarch.app");
        auto window = app.inner.add_window("main");
        c.arrange(app, *window);
        const auto result = setup(app);
        // An empty text marks the case in which setup is expected to succeed.
        if (c.text.empty()) {
            EXPECT_TRUE(result);
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), c.text);
        }
        EXPECT_EQ(window->visible(), c.shown);
        // Sent after failures as well, since a setup that stopped late may have started the
        // capture thread.
        on_run_event(app, shell::RunEvent{shell::RunEvent::Kind::exit, 0});
        runtime.shutdown();
    }
}

// A signal that asks the program to end, before the store is opened, ends setup with success and
// nothing made: no database file, nothing registered, no shortcut, no window.
TEST_F(SetupTest, AnExitAskedForBeforeTheStoreIsOpenedLeavesNoStore) {
    auto& app = make_app();
    app.exit_asked = true;
    // An early exit is reported as success, so the checks below are what tells it from a full
    // start.
    ASSERT_TRUE(setup(app));
    EXPECT_FALSE(fs::exists(dir_ / "history.sqlite"));
    EXPECT_FALSE(app.handle().state<History>());
    EXPECT_FALSE(app.handle().state<CaptureMonitor>());
    EXPECT_FALSE(app.shortcuts.registered("Super+Shift+V"));
    EXPECT_FALSE(window_->visible());
}

// Setup held at the store's opening while the exit is asked for: the opening runs to its end, and
// then setup closes the store again and starts nothing.
TEST_F(SetupTest, AnExitAskedForWhileTheStoreOpensClosesItAndStartsNothing) {
    auto& app = make_app();
    rt::FifoMutex opening;
    // The test holds the lock first, so setup has to queue for it when it reaches the opening.
    auto held = opening.try_lock();
    ASSERT_TRUE(held);
    // Needs a thread of its own, because setup blocks the test's thread until the lock is
    // released.
    std::thread asker([&] {
        // Setup's task waits behind the test for the lock: it is at the opening.
        EXPECT_TRUE(test::wait_for_contenders(opening, 2));
        app.exit_asked = true;
        // Released only after the flag is set, so setup finds the exit already asked for when it
        // gets the lock. The lock is let go on another thread than the one that took it, which
        // this mutex has to allow.
        held->reset();
    });
    const auto result = setup(app, {.store_opening = &opening});
    asker.join();
    ASSERT_TRUE(result) << result.error();
    // The holder counts as a contender too, hence 2 above for the test and setup; zero means setup
    // has also given the lock back.
    EXPECT_EQ(opening.contenders(), 0u);
    EXPECT_TRUE(fs::exists(dir_ / "history.sqlite"));
    // The file exists but no descriptor refers to it any more, which shows that the store was
    // closed and not just left unregistered.
    EXPECT_FALSE(held_open(dir_ / "history.sqlite"));
    EXPECT_FALSE(app.handle().state<History>());
    EXPECT_FALSE(app.handle().state<CaptureMonitor>());
    EXPECT_FALSE(app.shortcuts.registered("Super+Shift+V"));
    EXPECT_FALSE(window_->visible());
    // What the opening wrote is whole: the next start opens it.
    app_.reset();
    // The assertions inside this helper are the check: they fail the test if the database cannot
    // be opened or written.
    save_window_size(800, 600);
}

// The store is opened by a task of the runtime, not by a thread that the opening keeps: while
// setup waits at the opening, the runtime's only worker serves other tasks.
TEST(SetupOnTheRuntime, WaitingAtTheOpeningHoldsNoWorker) {
    test::TempDir temp;
    rt::Runtime runtime(1, 1);
    FakeShellApplication app(runtime, temp / "org.quillmarch.app");
    rt::FifoMutex opening;
    auto held = opening.try_lock();
    ASSERT_TRUE(held);
    std::thread releaser([&] {
        EXPECT_TRUE(test::wait_for_contenders(opening, 2));
        // Shared with the posted task, so the promise outlives this thread if the wait times out
        // and the task runs later.
        auto served = std::make_shared<std::promise<void>>();
        runtime.workers().post("test", [served] { served->set_value(); });
        // Bounded only so that a worker held by the opening fails the test instead of hanging it.
        EXPECT_EQ(served->get_future().wait_for(std::chrono::seconds(30)),
                  std::future_status::ready);
        held->reset();
    });
    const auto result = setup(app, {.store_opening = &opening});
    releaser.join();
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(app.handle().state<History>());
    // The counterpart of the test above: without an exit the store stays open after setup.
    EXPECT_TRUE(held_open(temp / "org.quillmarch.app" / "history.sqlite"));
    on_run_event(app, shell::RunEvent{shell::RunEvent::Kind::exit, 0});
    runtime.shutdown();
}

}  // namespace
}  // namespace qm
