// Fuzz target for the single-instance message: its decoding, and the running instance's serving of
// one connected peer (LaunchPeer, as InstanceListener serves each of its peers) over a socket pair.
// Input: one byte, then what the peer sends. The byte's lowest bit clear, the rest is a message's
// body and the peer sends it behind its length prefix, as a launch does; set, the rest is sent as
// it is, its own length prefix included. Its next three bits k make the peer send in pieces of
// 4^k bytes, the instance reading after each, before the peer closes its end. Its fifth bit set,
// the body is instead a message near the limit: one argument of filler and the rest (after its own
// prefix, when it has one) as the working directory, 65,528 + t bytes long in all, t the byte's top
// three bits (the longest body within the limit is 65,532 bytes); the pieces are then 4^k KiB.
//
// Invariants: the body (what the prefix announces, as far as it was sent) decodes exactly when a
// plain reading of the layout takes it, to the same message, which encodes back to the prefix and
// the body when they are within max_launch_message and is refused beyond it; a refusal has a
// message. The instance hands over exactly the body's message, when the prefix announces at most
// max_launch_message with itself and the body arrived whole, and refuses anything else without
// waiting once the peer closed its end. It reads no byte past the message, answers one byte to a
// message handed over and none to a refusal, and closes the connection with the peer.

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "session/single_instance.hpp"

namespace {

using qm::session::LaunchMessage;

void check(bool holds) {
    if (!holds) {
        std::abort();
    }
}

std::uint32_t little_endian(std::string_view bytes) {
    std::uint32_t value = 0;
    for (std::size_t index = 0; index < 4; ++index) {
        value |= std::uint32_t{static_cast<unsigned char>(bytes[index])} << (8 * index);
    }
    return value;
}

std::string length_prefix(std::size_t length) {
    std::string prefix;
    for (std::size_t index = 0; index < 4; ++index) {
        prefix.push_back(static_cast<char>((length >> (8 * index)) & 0xFF));
    }
    return prefix;
}

// The body read plainly from its layout: a count, that many length-prefixed arguments and the
// length-prefixed working directory, and nothing after them.
std::optional<LaunchMessage> read_layout(std::string_view body) {
    const auto field = [&body](std::string& out) {
        if (body.size() < 4 || body.size() - 4 < little_endian(body)) {
            return false;
        }
        out = body.substr(4, little_endian(body));
        body.remove_prefix(4 + out.size());
        return true;
    };
    if (body.size() < 4) {
        return std::nullopt;
    }
    const std::uint32_t count = little_endian(body);
    body.remove_prefix(4);
    LaunchMessage message;
    for (std::uint32_t index = 0; index < count; ++index) {
        if (!field(message.arguments.emplace_back())) {
            return std::nullopt;
        }
    }
    if (!field(message.working_directory) || !body.empty()) {
        return std::nullopt;
    }
    return message;
}

bool same_message(const LaunchMessage& ours, const LaunchMessage& theirs) {
    return ours.arguments == theirs.arguments && ours.working_directory == theirs.working_directory;
}

// The body's decoding against the plain reading and the encoding.
void check_decoding(std::string_view body) {
    const auto decoded = qm::session::decode_launch_message(body);
    const auto expected = read_layout(body);
    check(decoded.has_value() == expected.has_value());
    if (!decoded) {
        check(!decoded.error().empty());
        return;
    }
    check(same_message(*decoded, *expected));
    const auto encoded = qm::session::encode_launch_message(*decoded);
    if (body.size() + 4 <= qm::session::max_launch_message) {
        check(encoded == length_prefix(body.size()) + std::string(body));
    } else {
        check(!encoded && !encoded.error().empty());
    }
}

// A body near the limit: one argument of filler and `directory`, `size` bytes in all (or longer,
// when `directory` alone leaves no room for the filler).
std::string body_near_limit(std::string_view directory, std::size_t size) {
    const std::size_t fields = 12 + directory.size();
    const std::size_t filler = size > fields ? size - fields : 0;
    return length_prefix(1) + length_prefix(filler) + std::string(filler, 'x') +
           length_prefix(directory.size()) + std::string(directory);
}

// What the launch's end reads without waiting: the bytes, then whether the end of the stream
// (the instance closed its end) came after them.
std::pair<std::string, bool> read_answer(int fd) {
    std::string bytes;
    while (true) {
        char buffer[16];
        const auto n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            bytes.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // After the instance closed its end: the end of the stream, or a reset when it closed
        // with bytes of the peer's unread.
        check(n == 0 || errno == EAGAIN || errno == ECONNRESET);
        return {bytes, n == 0 || errno == ECONNRESET};
    }
}

// Whether the instance's close reaches the launch's end as the end of the stream, with nothing
// before it. It may come a moment after the instance's close() returns: the socket is released
// when the last reference to its file goes, and whoever else holds one then (a reader of
// /proc/<pid>/fdinfo, say) lets go of it later. So this waits for the end; a close that never
// comes is a time-out.
bool ends_without_more(int fd) {
    while (true) {
        const auto [bytes, ended] = read_answer(fd);
        if (!bytes.empty() || ended) {
            return bytes.empty();
        }
        pollfd entry{fd, POLLIN, 0};
        check(::poll(&entry, 1, -1) > 0 || errno == EINTR);
    }
}

// The peer sends `stream` in pieces of `piece` bytes and closes its end; the instance serves it.
void check_serving(std::string_view stream, std::size_t piece) {
    using qm::session::LaunchPeer;
    int ends[2];
    check(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends) == 0);
    const qm::session::Fd launch(ends[0]);
    const int instance = ends[1];
    auto peer = LaunchPeer::admit(qm::session::Fd(instance));
    check(peer.has_value());  // the same process at both ends

    std::size_t sent = 0;
    bool closed = false;
    LaunchPeer::Progress progress = LaunchPeer::Waiting{};
    while (std::holds_alternative<LaunchPeer::Waiting>(progress)) {
        check(!closed);  // nothing more will come: waiting would be a hang
        if (sent < stream.size()) {
            const std::size_t size = std::min(piece, stream.size() - sent);
            const auto n = ::send(launch.get(), stream.data() + sent, size, MSG_NOSIGNAL);
            check(n > 0 || errno == EAGAIN);
            sent += static_cast<std::size_t>(std::max<ssize_t>(n, 0));
        } else {
            check(::shutdown(launch.get(), SHUT_WR) == 0);
            closed = true;
        }
        progress = peer->read();
    }

    const std::size_t announced = stream.size() >= 4 ? little_endian(stream) : 0;
    const bool whole = stream.size() >= 4 && announced <= qm::session::max_launch_message - 4 &&
                       stream.size() - 4 >= announced;
    const auto expected = whole ? read_layout(stream.substr(4, announced)) : std::nullopt;
    const auto* handed = std::get_if<LaunchMessage>(&progress);
    check((handed != nullptr) == expected.has_value());
    if (handed != nullptr) {
        check(same_message(*handed, *expected));
        int unread = -1;
        check(::ioctl(instance, FIONREAD, &unread) == 0);
        check(static_cast<std::size_t>(unread) == sent - 4 - announced);
    }
    const auto [answer, ended] = read_answer(launch.get());
    check(answer == (handed != nullptr ? "\x01" : "") && !ended);
    peer.reset();
    check(ends_without_more(launch.get()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const unsigned control = data[0];
    std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    const bool framed = (control & 1) == 0;
    const bool near_limit = (control & 0x10) != 0;
    const unsigned k = (control >> 1) & 7;
    // Whole KiB near the limit: 64 KiB in single bytes would take most of the run's time.
    const std::size_t piece = std::size_t{1} << (2 * k + (near_limit ? 10 : 0));

    std::string stream;
    if (!framed) {
        stream = rest.substr(0, near_limit ? 4 : rest.size());
        rest.remove_prefix(stream.size());
    }
    if (near_limit) {
        // 65,528 to 65,535 bytes: the longest body within the limit is 65,532.
        const std::string body =
            body_near_limit(rest, qm::session::max_launch_message - 8 + (control >> 5));
        stream = (framed ? length_prefix(body.size()) : stream) + body;
    } else if (framed) {
        stream = length_prefix(rest.size()) + std::string(rest);
    }
    if (stream.size() >= 4) {
        check_decoding(std::string_view(stream).substr(4, little_endian(stream)));
    }
    check_serving(stream, piece);
    return 0;
}
