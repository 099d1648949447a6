/*
 * Lets one launch listen on a Unix socket and later launches pass it their arguments and working
 * directory. A claim connects first: if something listens, the encoded message goes over a second
 * connection; if the socket file is absent or abandoned, a new one is bound and served by a
 * listener thread. That thread polls the listening socket, a wake descriptor and its peers
 * together, gathers each peer's bytes without blocking and passes decoded messages to the
 * callback. The encoder, the length check and the decoder share one byte layout and must change
 * together.
 */
#include "session/single_instance.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

namespace qm::session {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The longest a launch waits for the answer byte once its whole message is sent; running out of
// time is not an error.
constexpr auto answer_wait = std::chrono::seconds(3);

std::string system_text(std::string_view what, int error) {
    return std::string(what) + ": " + std::strerror(error);
}

// Writes the lowest byte first whatever the machine's own byte order: 258 becomes 02 01 00 00.
void append_u32(std::string& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
}

// The caller must have checked that four bytes are there. Going through unsigned char keeps a byte
// such as 0x80 from spreading its sign over the higher bytes.
std::uint32_t read_u32(std::string_view bytes) {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        value |= std::uint32_t{static_cast<unsigned char>(bytes[i])} << (8 * i);
    }
    return value;
}

std::expected<sockaddr_un, std::string> socket_address(const fs::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const auto& text = path.native();
    // A path exactly as long as sun_path is refused too, because the copy below includes the
    // terminating NUL.
    if (text.size() >= sizeof address.sun_path) {
        return std::unexpected("the instance socket's path is too long: " + text);
    }
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

// Waits until `fd` is ready for `events` or `deadline` passes.
bool wait_ready(int fd, short events, Clock::time_point deadline) {
    while (true) {
        // Worked out anew in each round, so an interrupted poll does not lengthen the wait. The
        // cast rounds down: with less than a millisecond left the deadline counts as passed.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            return false;
        }
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(left));
        if (ready > 0) {
            return true;
        }
        if (ready < 0 && errno != EINTR) {
            return false;
        }
    }
}

// How many more bytes a message needs that has arrived as far as `bytes` (its length prefix, then
// its body); nothing once the prefix announces too long a body.
std::optional<std::size_t> missing(std::string_view bytes) {
    // The prefix is asked for alone, since the body's length is unknown until it is whole. With a
    // prefix announcing 10 and 6 bytes arrived, 4 + 10 - 6 = 8 are missing. The subtraction cannot
    // wrap as long as the reader never takes more than it was told here.
    if (bytes.size() < 4) {
        return 4 - bytes.size();
    }
    const std::size_t length = read_u32(bytes);
    if (length > max_launch_message - 4) {
        return std::nullopt;
    }
    return 4 + length - bytes.size();
}

// The kernel supplies the peer's user id, not the peer's own message. A failed query counts as a
// different user.
bool same_user(int connection) {
    ucred peer{};
    socklen_t size = sizeof peer;
    return ::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 &&
           peer.uid == ::geteuid();
}

// A peer of the listener, served until its read time is up.
struct Connected {
    LaunchPeer peer;
    // Set once at acceptance and not moved by arriving bytes, so sending slowly does not buy a
    // peer more time.
    Clock::time_point deadline;
};

// Milliseconds from now to the earliest deadline (at least 1 when one is pending), -1 for none.
int poll_timeout(const std::vector<Connected>& peers, Clock::time_point now) {
    if (peers.empty()) {
        return -1;
    }
    auto earliest = peers.front().deadline;
    for (const auto& connected : peers) {
        earliest = std::min(earliest, connected.deadline);
    }
    // Rounded up, because 0.4 ms cut to 0 would make poll return at once, over and over, until the
    // deadline. The upper bound keeps the value within an int; waking early only leads to another
    // calculation.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(earliest - now).count();
    return static_cast<int>(std::clamp<std::int64_t>(left, 1, 60'000));
}

// Creating comes first and an existing entry is accepted, so two launches may race here; the
// checks then apply to whatever is at the path. lstat does not follow a symbolic link, so a link
// is refused as not being a directory. One permission bit for group or others is enough to refuse:
// 0750 & 077 leaves 050.
std::expected<void, std::string> ensure_private_dir(const fs::path& dir) {
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        return std::unexpected(system_text("cannot create " + dir.string(), errno));
    }
    struct stat info {};
    if (::lstat(dir.c_str(), &info) != 0) {
        return std::unexpected(system_text("cannot inspect " + dir.string(), errno));
    }
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
        return std::unexpected(dir.string() + " is not a private directory of this user");
    }
    return {};
}

// Sends an encoded launch message to the instance listening on the socket.
std::expected<void, std::string> send_launch(const fs::path& socket_path, std::string_view bytes) {
    auto address = socket_address(socket_path);
    if (!address) {
        return std::unexpected(address.error());
    }
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) {
        return std::unexpected(system_text("cannot make a socket", errno));
    }
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
        return std::unexpected(system_text("no running instance", errno));
    }
    std::string_view rest = bytes;
    while (!rest.empty()) {
        // Without MSG_NOSIGNAL, an instance that closes its end early would end this launch by
        // SIGPIPE instead of giving an error to report. A send may take only part of the bytes,
        // hence the loop.
        const auto n = ::send(fd.get(), rest.data(), rest.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return std::unexpected(system_text("cannot send to the running instance", errno));
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    ::shutdown(fd.get(), SHUT_WR);
    // The answer only tells that the message arrived whole; without it the launch still ends.
    if (wait_ready(fd.get(), POLLIN, Clock::now() + answer_wait)) {
        char answer = 0;
        (void)::recv(fd.get(), &answer, 1, 0);
    }
    return {};
}

}  // namespace

// The arguments {"a"} with the directory "/" give a body of 4 + (4 + 1) + (4 + 1) = 14 bytes and a
// message of 18. The check inside the loop stops before copying an oversized argument; the one
// after it is exact and counts the prefix.
std::expected<std::string, std::string> encode_launch_message(const LaunchMessage& message) {
    std::string body;
    append_u32(body, static_cast<std::uint32_t>(message.arguments.size()));
    for (const auto& argument : message.arguments) {
        if (body.size() + argument.size() > max_launch_message) {
            return std::unexpected("the launch message exceeds 64 KiB");
        }
        append_u32(body, static_cast<std::uint32_t>(argument.size()));
        body += argument;
    }
    append_u32(body, static_cast<std::uint32_t>(message.working_directory.size()));
    body += message.working_directory;
    if (body.size() + 4 > max_launch_message) {
        return std::unexpected("the launch message exceeds 64 KiB");
    }
    std::string out;
    append_u32(out, static_cast<std::uint32_t>(body.size()));
    return out + body;
}

std::expected<LaunchMessage, std::string> decode_launch_message(std::string_view body) {
    // Cuts one length-prefixed string off the front of the captured body, so successive calls walk
    // through the message. The length is compared with what is left before anything is copied.
    const auto take = [&](std::string& out) {
        if (body.size() < 4) {
            return false;
        }
        const auto size = read_u32(body);
        body.remove_prefix(4);
        if (body.size() < size) {
            return false;
        }
        out.assign(body.substr(0, size));
        body.remove_prefix(size);
        return true;
    };
    if (body.size() < 4) {
        return std::unexpected("truncated launch message");
    }
    const auto count = read_u32(body);
    body.remove_prefix(4);
    LaunchMessage message;
    // The count comes from the peer, so no space is reserved for it. Each argument uses up at
    // least four bytes, which makes an inflated count fail as soon as the body runs out.
    for (std::uint32_t i = 0; i < count; ++i) {
        if (!take(message.arguments.emplace_back())) {
            return std::unexpected("truncated launch message");
        }
    }
    if (!take(message.working_directory)) {
        return std::unexpected("truncated launch message");
    }
    if (!body.empty()) {
        return std::unexpected("trailing bytes after the launch message");
    }
    return message;
}

std::expected<fs::path, std::string> instance_socket_path(std::string_view identifier) {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
        struct stat info {};
        // An XDG_RUNTIME_DIR inherited from another user fails the owner test, and the temporary
        // folder is used instead.
        if (::stat(runtime, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid()) {
            return fs::path(runtime) / (std::string(identifier) + ".sock");
        }
    }
    const char* temporary = std::getenv("TMPDIR");
    const fs::path base = temporary && temporary[0] == '/' ? temporary : "/tmp";
    // The user id in the name keeps users who share one temporary folder apart: the identifier
    // "app" gives "app-1000" for user 1000.
    const fs::path dir = base / (std::string(identifier) + "-" + std::to_string(::geteuid()));
    if (auto made = ensure_private_dir(dir); !made) {
        return std::unexpected(made.error());
    }
    return dir / "instance.sock";
}

std::expected<void, std::string> SingleInstance::hand_over(const fs::path& socket_path,
                                                           const LaunchMessage& message) {
    auto bytes = encode_launch_message(message);
    if (!bytes) {
        return std::unexpected(bytes.error());
    }
    return send_launch(socket_path, *bytes);
}

std::expected<SingleInstance::Claim, std::string> SingleInstance::claim(
    const fs::path& socket_path, const LaunchMessage& message,
    InstanceListener::LaunchHandler on_launch, ListenLimits limits) {
    auto address = socket_address(socket_path);
    if (!address) {
        return std::unexpected(address.error());
    }
    // Too long a message matters only when there is an instance to hand it to.
    const auto bytes = encode_launch_message(message);
    // One round either hands over, claims the path or fails; only losing the race to bind starts
    // another, which then connects to the winner.
    for (int attempt = 0; attempt < 3; ++attempt) {
        Fd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (probe.get() < 0) {
            return std::unexpected(system_text("cannot make a socket", errno));
        }
        // This connection only tests whether someone listens and closes without sending, so the
        // running instance counts it as a refused peer. The message travels on a connection of its
        // own.
        if (::connect(probe.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) ==
            0) {
            ::close(probe.release());
            if (!bytes) {
                return Claim(TooLongToHandOver{});
            }
            if (auto sent = send_launch(socket_path, *bytes); !sent) {
                return std::unexpected(sent.error());
            }
            return Claim(HandedOver{});
        }
        // A refused connection means that the file exists but nobody listens on it; ENOENT means
        // there is no file. Both go on to bind within this same round.
        if (errno == ECONNREFUSED) {
            // Left by an instance that is gone: remove it if it is a socket of this user's.
            struct stat info {};
            if (::lstat(socket_path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode) &&
                info.st_uid == ::geteuid()) {
                ::unlink(socket_path.c_str());
            } else {
                return std::unexpected(socket_path.string() +
                                       " is in the way of the instance socket");
            }
        } else if (errno != ENOENT) {
            return std::unexpected(system_text("cannot reach the instance socket", errno));
        }

        // Non-blocking because the serving thread accepts until nothing is left; a blocking accept
        // would hang there and stall the peers.
        Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (listener.get() < 0) {
            return std::unexpected(system_text("cannot make a socket", errno));
        }
        if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) !=
            0) {
            if (errno == EADDRINUSE) {
                continue;  // another launch claimed it meanwhile: hand over to that one
            }
            return std::unexpected(system_text("cannot bind the instance socket", errno));
        }
        ::chmod(socket_path.c_str(), 0600);
        // From here on the socket file exists through our bind, so the failure paths must remove
        // it as well as close the descriptor.
        if (::listen(listener.get(), 16) != 0) {
            ::unlink(socket_path.c_str());
            return std::unexpected(system_text("cannot listen on the instance socket", errno));
        }
        Fd wake(::eventfd(0, EFD_CLOEXEC));
        if (wake.get() < 0) {
            ::unlink(socket_path.c_str());
            return std::unexpected(system_text("cannot make an event descriptor", errno));
        }
        // The listener takes over both raw descriptors and closes them itself. The callback is
        // moved only here, on the way out, so a repeated round still has it.
        return Claim(std::make_unique<InstanceListener>(InstanceListener::Key(), listener.release(),
                                                        wake.release(), socket_path, limits,
                                                        std::move(on_launch)));
    }
    return std::unexpected("the instance socket keeps changing hands");
}

std::optional<LaunchPeer> LaunchPeer::admit(Fd connection) {
    if (!same_user(connection.get())) {
        return std::nullopt;
    }
    return LaunchPeer(std::move(connection));
}

// Loops until the message is whole, the socket has nothing more for now, or the peer is refused.
// The first rounds fill the four prefix bytes, later ones the body. An announced length of 0 is
// complete at once but fails to decode, and so is refused.
LaunchPeer::Progress LaunchPeer::read() {
    while (true) {
        const auto needed = missing(bytes_);
        if (!needed) {
            return Refused{};
        }
        if (*needed == 0) {
            break;
        }
        const std::size_t start = bytes_.size();
        bytes_.resize(start + *needed);
        const auto n = ::recv(connection_.get(), bytes_.data() + start, *needed, 0);
        // Cuts the buffer back to what really came. A failed recv returns -1, taken as 0 here, so
        // the bytes gathered earlier stay and the next read goes on after them.
        bytes_.resize(start + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
        if (n > 0) {
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return Waiting{};
        }
        return Refused{};  // closed before the message was whole, or failed
    }
    auto message = decode_launch_message(std::string_view(bytes_).substr(4));
    if (!message) {
        return Refused{};
    }
    // Best effort: the launch may have stopped waiting and gone, and then neither an error nor a
    // SIGPIPE may disturb the running instance.
    const char answer = 1;
    (void)::send(connection_.get(), &answer, 1, MSG_NOSIGNAL);
    return std::move(*message);
}

InstanceListener::InstanceListener(Key, int socket, int wake, fs::path path, ListenLimits limits,
                                   LaunchHandler on_launch)
    : socket_(socket),
      wake_(wake),
      path_(std::move(path)),
      limits_(limits),
      on_launch_(std::move(on_launch)) {
    // Started last, when every member that the thread uses has been set up.
    thread_ = std::thread([this] { serve(); });
}

// The order matters: wake the thread, wait for it, and only then close, or it could still be
// polling numbers that the system has given to something else. Must not run on the listening
// thread, that is from the callback, since a thread cannot join itself.
InstanceListener::~InstanceListener() {
    const std::uint64_t one = 1;
    (void)::write(wake_, &one, sizeof one);
    thread_.join();
    ::close(socket_);
    ::close(wake_);
    ::unlink(path_.c_str());
}

void InstanceListener::serve() {
    pthread_setname_np(pthread_self(), "qm-instance");
    // Every peer in one poll: a peer that sends nothing holds up nobody but itself, and goes when
    // its read time is up.
    std::vector<Connected> peers;  // in the order they were accepted
    std::vector<pollfd> entries;
    while (true) {
        // Rebuilt every round with fixed places: 0 is the listening socket, 1 the wake descriptor,
        // and peer i stands at i + 2.
        entries.assign({{socket_, POLLIN, 0}, {wake_, POLLIN, 0}});
        for (const auto& connected : peers) {
            entries.push_back({connected.peer.descriptor(), POLLIN, 0});
        }
        if (::poll(entries.data(), entries.size(), poll_timeout(peers, Clock::now())) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        // Looked at before the peers, so once the destructor has signalled, messages that became
        // readable in the same round are no longer delivered.
        if (entries[1].revents != 0) {
            return;
        }

        std::vector<LaunchMessage> launches;
        const auto now = Clock::now();
        std::vector<Connected> waiting;
        for (std::size_t i = 0; i < peers.size(); ++i) {
            Connected& connected = peers[i];
            // A hang-up or an error counts as readable as well; the read then finds it and refuses
            // the peer.
            const bool readable = entries[i + 2].revents != 0;
            auto progress = readable ? connected.peer.read() : LaunchPeer::Waiting{};
            if (auto* message = std::get_if<LaunchMessage>(&progress)) {
                launches.push_back(std::move(*message));
                continue;
            }
            // Tested after the message, so a launch completed in this round still counts even if
            // its deadline has just passed.
            if (std::holds_alternative<LaunchPeer::Refused>(progress) ||
                now >= connected.deadline) {
                ++refused_;
                continue;
            }
            waiting.push_back(std::move(connected));
        }
        peers = std::move(waiting);

        // New peers join only after the loop above, which needs peers and entries to match by
        // index. Bytes they have already sent make the next poll return at once.
        if (entries[0].revents != 0) {
            while (true) {
                Fd connection(::accept4(socket_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
                if (connection.get() < 0) {
                    break;  // none left to accept (or a failure that the next poll shows again)
                }
                auto peer = LaunchPeer::admit(std::move(connection));
                if (!peer) {
                    ++refused_;
                    continue;
                }
                // The front peer is the oldest and, as all get the same read time, the nearest to
                // its deadline. With a limit of 64, the 65th pushes it out. The test for empty
                // keeps a limit of 0 from erasing out of nothing.
                if (!peers.empty() && peers.size() >= limits_.peers) {
                    peers.erase(peers.begin());
                    ++refused_;
                }
                peers.push_back(Connected{std::move(*peer), now + limits_.read_time});
            }
        }

        // Called last, on this thread: no peer is read or accepted while a callback runs. Launches
        // completed in one round go out in the order in which their peers were accepted.
        for (auto& launch : launches) {
            on_launch_(std::move(launch));
        }
    }
}

}  // namespace qm::session
