// The three services: single instance over a Unix-domain socket, start at login through the XDG
// autostart entry, and the global shortcut through X key grabs.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>

#include "shell/autostart_entry.hpp"
#include "shell/key_grab_shortcuts.hpp"
#include "shell/shell_plugins.hpp"
#include "shell/single_instance.hpp"
#include "support/scoped_runtime.hpp"
#include "support/shell_harness.hpp"
#include "support/temp_dir.hpp"
#include "support/x_display.hpp"

// Xlib's macros (None, Bool, …) would clash with the test framework's names: included last.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace qm {
namespace {

namespace fs = std::filesystem;
using shell::LaunchMessage;
using shell::SingleInstance;

// Collects the launches a listener hands over.
struct Launches {
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<LaunchMessage> seen;

    shell::InstanceListener::LaunchHandler handler() {
        return [this](LaunchMessage message) {
            std::lock_guard lock(mutex);
            seen.push_back(std::move(message));
            arrived.notify_all();
        };
    }
    bool wait_for(std::size_t count) {
        std::unique_lock lock(mutex);
        return arrived.wait_for(lock, std::chrono::seconds(5),
                                [&] { return seen.size() >= count; });
    }
};

std::unique_ptr<shell::InstanceListener> first_instance(const fs::path& socket,
                                                        Launches& launches) {
    auto claim = SingleInstance::claim(socket, {{"first"}, "/"}, launches.handler());
    EXPECT_TRUE(claim);
    if (!claim || !std::holds_alternative<std::unique_ptr<shell::InstanceListener>>(*claim)) {
        return nullptr;
    }
    return std::move(std::get<std::unique_ptr<shell::InstanceListener>>(*claim));
}

// Connects and sends raw bytes, as a misbehaving peer would.
void send_raw(const fs::path& socket, const std::string& bytes) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socket.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        ::shutdown(fd, SHUT_WR);
        char answer;
        (void)::recv(fd, &answer, 1, 0);
    }
    ::close(fd);
}

TEST(SingleInstanceTest, ASecondLaunchHandsItsArgumentsOverAndEnds) {
    test::TempDir dir;
    const auto socket = dir.path() / "instance.sock";
    Launches launches;
    auto listener = first_instance(socket, launches);
    ASSERT_NE(listener, nullptr);
    EXPECT_EQ((fs::status(socket).permissions() & fs::perms::all),
              fs::perms::owner_read | fs::perms::owner_write);

    const LaunchMessage second{{"/usr/bin/quillmarch", "--x", std::string("bytes\xFF\0z", 8), ""},
                               "/home/someone"};
    auto claim = SingleInstance::claim(socket, second, launches.handler());
    ASSERT_TRUE(claim);
    EXPECT_TRUE(std::holds_alternative<SingleInstance::HandedOver>(*claim));
    ASSERT_TRUE(launches.wait_for(1));
    EXPECT_EQ(launches.seen[0].arguments, second.arguments);
    EXPECT_EQ(launches.seen[0].working_directory, second.working_directory);
}

TEST(SingleInstanceTest, AStaleSocketIsReplacedAndAClosedInstanceRemovesIts) {
    test::TempDir dir;
    const auto socket = dir.path() / "instance.sock";
    {
        // A socket bound and left behind, as by a killed instance.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, socket.c_str());
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    Launches launches;
    auto listener = first_instance(socket, launches);
    ASSERT_NE(listener, nullptr);
    ASSERT_TRUE(SingleInstance::hand_over(socket, {{"again"}, "/"}));
    ASSERT_TRUE(launches.wait_for(1));
    listener.reset();
    EXPECT_FALSE(fs::exists(socket));
    EXPECT_FALSE(SingleInstance::hand_over(socket, {{"nobody"}, "/"}));
}

TEST(SingleInstanceTest, SomethingElseInTheSocketsPlaceIsNotRemoved) {
    test::TempDir dir;
    const auto socket = dir.path() / "instance.sock";
    std::ofstream(socket) << "a file";
    Launches launches;
    EXPECT_FALSE(SingleInstance::claim(socket, {{"x"}, "/"}, launches.handler()));
    EXPECT_TRUE(fs::is_regular_file(socket));
}

TEST(SingleInstanceTest, BadMessagesAndOtherUsersAreRefused) {
    test::TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    const auto socket = dir.path() / "instance.sock";
    Launches launches;
    auto listener = first_instance(socket, launches);
    ASSERT_NE(listener, nullptr);
    ::chmod(socket.c_str(), 0666);  // let the other user connect at all

    auto good = shell::encode_launch_message({{"a", "b"}, "/"});
    ASSERT_TRUE(good);
    std::string oversized = *good;
    oversized[0] = 0;
    oversized[1] = 0;
    oversized[2] = 1;  // a length of 64 KiB: beyond the limit with its prefix
    const std::pair<const char*, std::string> bad[] = {
        {"truncated", good->substr(0, good->size() - 1)},
        {"length only", good->substr(0, 4)},
        {"oversized", oversized},
        {"trailing bytes",
         [&] {
             std::string text = *good + "x";
             text[0] = static_cast<char>(text[0] + 1);
             return text;
         }()},
    };
    for (const auto& [name, bytes] : bad) {
        SCOPED_TRACE(name);
        send_raw(socket, bytes);
    }
    if (::geteuid() == 0) {
        // A peer of another user id: a forked child that switches to nobody.
        const pid_t child = ::fork();
        if (child == 0) {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
                ::_exit(3);
            }
            // The listener may close before the message is out: the send's result is no concern.
            (void)SingleInstance::hand_over(socket, {{"intruder"}, "/"});
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    // The listener goes on serving its own user after all that.
    ASSERT_TRUE(SingleInstance::hand_over(socket, {{"own"}, "/"}));
    ASSERT_TRUE(launches.wait_for(1));
    EXPECT_EQ(launches.seen.size(), 1u);
    EXPECT_EQ(launches.seen[0].arguments, std::vector<std::string>{"own"});
    EXPECT_EQ(listener->refused(), std::size(bad) + (::geteuid() == 0 ? 1 : 0));
}

TEST(SingleInstanceTest, MessagesBeyondTheLimitAreNotSent) {
    EXPECT_FALSE(shell::encode_launch_message({{std::string(70 * 1024, 'x')}, "/"}));
    EXPECT_TRUE(shell::encode_launch_message({{std::string(60 * 1024, 'x')}, "/"}));
    const auto round =
        shell::decode_launch_message(shell::encode_launch_message({{"a", ""}, "/w"})->substr(4));
    ASSERT_TRUE(round);
    EXPECT_EQ(round->arguments, (std::vector<std::string>{"a", ""}));
    EXPECT_EQ(round->working_directory, "/w");
}

TEST(SingleInstanceTest, TheFallbackFolderIsPrivate) {
    test::TempDir dir;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string saved = runtime ? runtime : "";
    ::unsetenv("XDG_RUNTIME_DIR");
    ::setenv("TMPDIR", dir.path().c_str(), 1);
    const auto path = shell::instance_socket_path("org.example.test");
    ASSERT_TRUE(path) << path.error();
    struct stat info {};
    ASSERT_EQ(::lstat(path->parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // A folder others may enter is refused rather than used.
    ::chmod(path->parent_path().c_str(), 0755);
    EXPECT_FALSE(shell::instance_socket_path("org.example.test"));
    ::unsetenv("TMPDIR");
    ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    EXPECT_EQ(shell::instance_socket_path("org.example.test").value(),
              fs::path(saved) / "org.example.test.sock");
}

TEST(AutostartTest, TheEntryRunsTheExecutableWithItsArgumentsQuoted) {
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
        EXPECT_EQ(shell::exec_argument(argument).value_or("refused"), quoted);
    }
    EXPECT_FALSE(shell::exec_argument("/a\nb"));
    const shell::AutostartEntry entry("/x.desktop", "Quillmarch", "/opt/q q", {"--background"});
    EXPECT_NE(entry.contents()->find("\nExec=\"/opt/q q\" \"--background\"\n"), std::string::npos);
    EXPECT_NE(entry.contents()->find("\nName=Quillmarch\n"), std::string::npos);
}

TEST(AutostartTest, EnableWritesTheEntryAndDisableRemovesIt) {
    test::TempDir dir;
    ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    const auto file = shell::AutostartEntry::default_file("Quillmarch");
    ASSERT_TRUE(file);
    EXPECT_EQ(*file, dir.path() / "autostart" / "Quillmarch.desktop");
    const shell::AutostartEntry entry(*file, "Quillmarch", "/usr/bin/quillmarch", {"--background"});
    EXPECT_EQ(entry.is_enabled(), false);
    ASSERT_TRUE(entry.enable());
    EXPECT_EQ(entry.is_enabled(), true);
    EXPECT_TRUE(entry.enable());  // again: replaced, not duplicated
    EXPECT_EQ(std::distance(fs::directory_iterator(file->parent_path()), fs::directory_iterator()),
              1);
    ASSERT_TRUE(entry.disable());
    EXPECT_EQ(entry.is_enabled(), false);
    EXPECT_TRUE(entry.disable());
}

TEST(AutostartTest, ThePageSwitchesStartAtLoginThroughTheBridge) {
    test::TempDir dir;
    ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    const auto file = dir.path() / "autostart" / "Quillmarch.desktop";
    test::ScopedRuntime runtime;
    test::ShellHarness shell(runtime.runtime());
    shell.builder().plugin(shell::autostart_plugin({"--background"}));
    shell.run([&] {
        const auto call = [&](const std::string& command) {
            return shell.eval("return await window.__QUILLMARCH__.invoke('plugin:autostart|" +
                              command + "')");
        };
        EXPECT_EQ(call("is_enabled"), "false");
        EXPECT_EQ(call("enable"), "null");
        EXPECT_EQ(call("is_enabled"), "true");
        std::ifstream in(file);
        const std::string text((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        const auto exe = fs::read_symlink("/proc/self/exe").string();
        EXPECT_NE(text.find("Exec=\"" + exe + "\" \"--background\"\n"), std::string::npos) << text;
        EXPECT_EQ(call("disable"), "null");
        EXPECT_FALSE(fs::exists(file));
    });
}

// Presses and releases Super+Shift+V as the user's keyboard would (XTest, through xdotool).
void type_super_shift_v() {
    EXPECT_EQ(test::run_process({"xdotool", "key", "super+shift+v"}, {}, false).exit_code, 0);
}

class ShortcutTest : public ::testing::Test {
  protected:
    test::ScopedRuntime runtime_;
    test::ShellHarness shell_{runtime_.runtime()};
};

TEST_F(ShortcutTest, PressAndReleaseReachTheHandler) {
    shell_.builder().plugin(shell::global_shortcut_plugin());
    shell_.run([&] {
        std::vector<ShortcutState> states;
        auto registered = shell_.app().global_shortcuts().register_shortcut(
            "Super+Shift+V", [&](const ShortcutEvent& event) {
                EXPECT_EQ(event.shortcut, "Super+Shift+V");
                states.push_back(event.state);
            });
        ASSERT_TRUE(registered) << registered.error();
        EXPECT_FALSE(shell_.app().global_shortcuts().register_shortcut("Super+Shift+V", {}));
        type_super_shift_v();
        ASSERT_TRUE(test::ShellHarness::pump_until([&] { return states.size() >= 2; },
                                                   std::chrono::seconds(5)))
            << states.size();
        EXPECT_EQ(states, (std::vector{ShortcutState::pressed, ShortcutState::released}));
    });
}

TEST_F(ShortcutTest, AGrabHeldByAnotherClientIsReportedAsAFailure) {
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    const KeyCode v = XKeysymToKeycode(other, XK_v);
    XGrabKey(other, v, Mod4Mask | ShiftMask, DefaultRootWindow(other), True, GrabModeAsync,
             GrabModeAsync);
    XSync(other, False);
    shell_.builder().plugin(shell::global_shortcut_plugin());
    shell_.run([&] {
        auto registered =
            shell_.app().global_shortcuts().register_shortcut("Super+Shift+V", [](const auto&) {});
        ASSERT_FALSE(registered);
        EXPECT_NE(registered.error().find("refused"), std::string::npos) << registered.error();
        for (const char* bad : {"Super+Shift+", "Hyperspace+V", "", "Super+Shift+NoSuchKey"}) {
            SCOPED_TRACE(bad);
            EXPECT_FALSE(shell_.app().global_shortcuts().register_shortcut(bad, {}));
        }
    });
    XCloseDisplay(other);
}

TEST(ShortcutWithoutPluginTest, RegistrationFailsWithAText) {
    test::ScopedRuntime runtime;
    test::ShellHarness shell(runtime.runtime());
    shell.run([&] {
        EXPECT_EQ(shell.app().global_shortcuts().register_shortcut("Super+Shift+V", {}).error(),
                  "the global-shortcut plug-in is not registered");
    });
}

}  // namespace
}  // namespace qm
