// The single-instance service: the first launch of a user listens on a Unix-domain socket, a later
// one hands its arguments over; only peers of the same user with well-formed messages count.

#include "session/single_instance.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string_view>
#include <variant>

#include "support/temp_dir.hpp"

namespace qm {
namespace {

namespace fs = std::filesystem;
using session::LaunchMessage;
using session::SingleInstance;

// Collects the launches a listener hands over.
struct Launches {
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<LaunchMessage> seen;

    session::InstanceListener::LaunchHandler handler() {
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
    // Without a time bound: for a test whose point is what else holds when the launch arrives.
    void wait_until(std::size_t count) {
        std::unique_lock lock(mutex);
        arrived.wait(lock, [&] { return seen.size() >= count; });
    }
};

std::unique_ptr<session::InstanceListener> first_instance(const fs::path& socket,
                                                          Launches& launches) {
    auto claim = SingleInstance::claim(socket, {{"first"}, "/"}, launches.handler());
    EXPECT_TRUE(claim);
    if (!claim || !std::holds_alternative<std::unique_ptr<session::InstanceListener>>(*claim)) {
        return nullptr;
    }
    return std::move(std::get<std::unique_ptr<session::InstanceListener>>(*claim));
}

// A connected peer that sends nothing.
class IdlePeer {
  public:
    explicit IdlePeer(const fs::path& socket) : fd_(::socket(AF_UNIX, SOCK_STREAM, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, socket.c_str());
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~IdlePeer() { ::close(fd_); }
    IdlePeer(const IdlePeer&) = delete;
    IdlePeer& operator=(const IdlePeer&) = delete;

    bool connected() const { return connected_; }
    // Whether the listener has closed its end (there is an end of file to read), without waiting.
    bool dropped() const {
        pollfd entry{fd_, POLLIN, 0};
        return ::poll(&entry, 1, 0) == 1;
    }

  private:
    int fd_;
    bool connected_ = false;
};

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

    auto good = session::encode_launch_message({{"a", "b"}, "/"});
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

// Peers are served side by side: connected peers that send nothing do not hold up a launch,
// which is handed over while each of them is still connected (its read time is far from over).
// Only beyond the number of peers served at once does the one that has waited longest make room.
TEST(SingleInstanceTest, IdlePeersDoNotHoldUpALaunch) {
    struct Case {
        const char* name;
        std::size_t idle;
        std::size_t places;
        std::size_t dropped;  // the oldest idle peers that made room
    };
    const Case cases[] = {
        {"twenty idle peers", 20, session::ListenLimits{}.peers, 0},
        {"ten idle peers and the launch through four places", 10, 4, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const auto socket = dir.path() / "instance.sock";
        Launches launches;
        auto claim = SingleInstance::claim(socket, {{"first"}, "/"}, launches.handler(),
                                           {.read_time = std::chrono::hours(1), .peers = c.places});
        ASSERT_TRUE(claim);
        auto& listener = std::get<std::unique_ptr<session::InstanceListener>>(*claim);
        std::vector<std::unique_ptr<IdlePeer>> idle;
        for (std::size_t i = 0; i < c.idle; ++i) {
            idle.push_back(std::make_unique<IdlePeer>(socket));
            ASSERT_TRUE(idle.back()->connected());
        }
        ASSERT_TRUE(SingleInstance::hand_over(socket, {{"second"}, "/"}));
        launches.wait_until(1);
        EXPECT_EQ(launches.seen[0].arguments, std::vector<std::string>{"second"});
        for (std::size_t i = 0; i < idle.size(); ++i) {
            EXPECT_EQ(idle[i]->dropped(), i < c.dropped) << "idle peer " << i;
        }
        EXPECT_EQ(listener->refused(), c.dropped);
    }
}

// A launch whose message would exceed the limit is told apart from one that could not reach the
// instance: the running instance is sent nothing and serves the next launch as before. Without a
// running instance the same launch is the first instance.
TEST(SingleInstanceTest, ALaunchTooLongToHandOverSendsNothing) {
    test::TempDir dir;
    const auto socket = dir.path() / "instance.sock";
    const LaunchMessage too_long{{"/usr/bin/quillmarch", std::string(70 * 1024, 'x')}, "/"};
    Launches launches;
    {
        auto listener = first_instance(socket, launches);
        ASSERT_NE(listener, nullptr);
        auto claim = SingleInstance::claim(socket, too_long, launches.handler());
        ASSERT_TRUE(claim) << claim.error();
        EXPECT_TRUE(std::holds_alternative<SingleInstance::TooLongToHandOver>(*claim));
        ASSERT_TRUE(SingleInstance::hand_over(socket, {{"next"}, "/"}));
        ASSERT_TRUE(launches.wait_for(1));
        EXPECT_EQ(launches.seen.size(), 1u);
        EXPECT_EQ(launches.seen[0].arguments, std::vector<std::string>{"next"});
    }
    auto alone = SingleInstance::claim(socket, too_long, launches.handler());
    ASSERT_TRUE(alone) << alone.error();
    EXPECT_TRUE(std::holds_alternative<std::unique_ptr<session::InstanceListener>>(*alone));
}

TEST(SingleInstanceTest, MessagesBeyondTheLimitAreNotSent) {
    EXPECT_FALSE(session::encode_launch_message({{std::string(70 * 1024, 'x')}, "/"}));
    EXPECT_TRUE(session::encode_launch_message({{std::string(60 * 1024, 'x')}, "/"}));
    const auto round = session::decode_launch_message(
        session::encode_launch_message({{"a", ""}, "/w"})->substr(4));
    ASSERT_TRUE(round);
    EXPECT_EQ(round->arguments, (std::vector<std::string>{"a", ""}));
    EXPECT_EQ(round->working_directory, "/w");
}

// The limit holds to the byte: a message of 65,532 bytes behind its length prefix (64 KiB in all)
// is encoded and handed over, one a byte longer is neither. The longer one is framed by hand, as a
// launch of another build might send it.
TEST(SingleInstanceTest, TheLimitHoldsToTheByte) {
    const auto u32 = [](std::size_t value) {
        std::string bytes;
        for (int i = 0; i < 4; ++i) {
            bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
        }
        return bytes;
    };
    struct Case {
        std::size_t body;
        bool within;
    };
    for (const auto& c : {Case{65'532, true}, Case{65'533, false}}) {
        SCOPED_TRACE(c.body);
        // One argument and the working directory "/": 13 bytes besides the argument's own.
        const LaunchMessage message{{std::string(c.body - 13, 'x')}, "/"};
        const std::string stream = u32(c.body) + u32(1) + u32(c.body - 13) + message.arguments[0] +
                                   u32(1) + message.working_directory;
        ASSERT_EQ(stream.size(), 4 + c.body);

        const auto encoded = session::encode_launch_message(message);
        EXPECT_EQ(encoded.has_value(), c.within);
        if (encoded) {
            EXPECT_EQ(*encoded, stream);
        }

        // The running instance's side of one peer, over a socket pair: the whole stream sent and
        // the sending end closed.
        int ends[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends), 0);
        const session::Fd launch(ends[0]);
        auto peer = session::LaunchPeer::admit(session::Fd(ends[1]));
        ASSERT_TRUE(peer.has_value());
        std::string_view unsent = stream;
        bool closed = false;
        auto progress = session::LaunchPeer::Progress(session::LaunchPeer::Waiting{});
        while (std::holds_alternative<session::LaunchPeer::Waiting>(progress)) {
            ASSERT_FALSE(closed) << "still waiting once all was sent and the launch closed its end";
            if (!unsent.empty()) {
                const auto n = ::send(launch.get(), unsent.data(), unsent.size(), MSG_NOSIGNAL);
                ASSERT_TRUE(n > 0 || errno == EAGAIN) << std::strerror(errno);
                unsent.remove_prefix(static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
            } else {
                ASSERT_EQ(::shutdown(launch.get(), SHUT_WR), 0);
                closed = true;
            }
            progress = peer->read();
        }
        const auto* handed = std::get_if<LaunchMessage>(&progress);
        ASSERT_EQ(handed != nullptr, c.within);
        if (handed != nullptr) {
            EXPECT_EQ(handed->arguments, message.arguments);
            EXPECT_EQ(handed->working_directory, message.working_directory);
        }
    }
}

TEST(SingleInstanceTest, TheFallbackFolderIsPrivate) {
    test::TempDir dir;
    ::unsetenv("XDG_RUNTIME_DIR");
    ::setenv("TMPDIR", dir.path().c_str(), 1);
    const auto path = session::instance_socket_path("org.example.test");
    ASSERT_TRUE(path) << path.error();
    struct stat info {};
    ASSERT_EQ(::lstat(path->parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // A folder others may enter is refused rather than used.
    ::chmod(path->parent_path().c_str(), 0755);
    EXPECT_FALSE(session::instance_socket_path("org.example.test"));
    // With a runtime folder of the user's, the socket is there.
    ::unsetenv("TMPDIR");
    const test::TempDir runtime;
    ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    EXPECT_EQ(session::instance_socket_path("org.example.test").value(),
              runtime.path() / "org.example.test.sock");
}

}  // namespace
}  // namespace qm
