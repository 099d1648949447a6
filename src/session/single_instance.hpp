#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "session/fd.hpp"

namespace qm::session {

// What a second launch sends to the running instance.
struct LaunchMessage {
    std::vector<std::string> arguments;
    std::string working_directory;
};

// The largest message a launch may send, length prefix included.
inline constexpr std::size_t max_launch_message = 64 * 1024;

// A launch message as bytes: a 32-bit little-endian length of the rest, the argument count, each
// argument and then the working directory as 32-bit length and bytes. Fails when it would exceed
// the limit.
std::expected<std::string, std::string> encode_launch_message(const LaunchMessage& message);
// The message from the bytes after the length prefix; fails on anything truncated or left over.
std::expected<LaunchMessage, std::string> decode_launch_message(std::string_view body);

// One connected peer of the running instance, served as InstanceListener serves each of its
// peers: admitted only when the process at the other end is of this user id, its message read as
// it arrives (never past its end, never waiting for more) and decoded. How long a peer may take is
// the listener's to bound.
class LaunchPeer {
  public:
    // Takes `connection`, a connected non-blocking stream socket (closed with the peer); none, the
    // connection closed, when its other end is not of this user id.
    static std::optional<LaunchPeer> admit(Fd connection);

    // The message has not all arrived.
    struct Waiting {};
    // Its length prefix announces a message longer than max_launch_message, the peer closed its end
    // or the connection failed before it was whole, or it does not decode.
    struct Refused {};
    using Progress = std::variant<Waiting, LaunchMessage, Refused>;
    // Reads what has arrived. A whole message that decodes is answered (one byte, which tells the
    // launch that it arrived) and handed out; after Waiting the peer may be read again.
    Progress read();

    int descriptor() const { return connection_.get(); }

  private:
    explicit LaunchPeer(Fd connection) : connection_(std::move(connection)) {}

    Fd connection_;
    std::string bytes_;  // the length prefix, then the body, as far as they have arrived
};

// The socket every launch of one user meets at: $XDG_RUNTIME_DIR/<identifier>.sock when that is
// a directory of this user's, else <temporary dir>/<identifier>-<uid>/instance.sock in a 0700
// directory of our own (made when missing, refused when another user owns it or others may
// enter it).
std::expected<std::filesystem::path, std::string> instance_socket_path(std::string_view identifier);

// How the running instance treats its peers.
struct ListenLimits {
    // A peer's whole message must arrive within this time of its connection being accepted.
    std::chrono::milliseconds read_time = std::chrono::seconds(2);
    // Peers served at once; when one more arrives, the one that has waited longest is dropped.
    std::size_t peers = 64;
};

// The first instance's side: listens on the socket on a thread of its own and serves every
// connected peer at the same time, so that no peer (an idle one, a slow one) holds up another.
// It accepts only peers of this user id, reads one bounded message within the read time from each
// and hands it to `on_launch` (called on the listening thread; it should hand the message on
// quickly). Stops and removes the socket when destroyed.
class InstanceListener {
  public:
    using LaunchHandler = std::function<void(LaunchMessage)>;
    ~InstanceListener();
    InstanceListener(const InstanceListener&) = delete;
    InstanceListener& operator=(const InstanceListener&) = delete;

    // Refused peers, for tests and diagnostics.
    std::size_t refused() const { return refused_.load(); }

    // Made by SingleInstance::claim only.
    class Key {
        friend class SingleInstance;
        Key() = default;
    };
    InstanceListener(Key, int socket, int wake, std::filesystem::path path, ListenLimits limits,
                     LaunchHandler on_launch);

  private:
    void serve();

    int socket_;
    int wake_;
    std::filesystem::path path_;
    ListenLimits limits_;
    LaunchHandler on_launch_;
    std::atomic<std::size_t> refused_ = 0;
    std::thread thread_;
};

// Claims the single-instance socket: either this is the first instance (a listener is returned)
// or another instance runs and has been handed `message` (the launch must end), or another
// instance runs and `message` is too long to hand over, so nothing was sent to it. A socket left
// by a killed instance (nobody accepts on it) is removed and claimed.
class SingleInstance {
  public:
    struct HandedOver {};
    // The message is longer than max_launch_message.
    struct TooLongToHandOver {};
    using Claim = std::variant<std::unique_ptr<InstanceListener>, HandedOver, TooLongToHandOver>;
    static std::expected<Claim, std::string> claim(const std::filesystem::path& socket_path,
                                                   const LaunchMessage& message,
                                                   InstanceListener::LaunchHandler on_launch,
                                                   ListenLimits limits = {});
    // The second launch's half alone: connects and sends; fails when nobody listens.
    static std::expected<void, std::string> hand_over(const std::filesystem::path& socket_path,
                                                      const LaunchMessage& message);
};

}  // namespace qm::session
