// Fuzz target for the single-instance message decoding: the input is the bytes that follow the
// length prefix, as the running instance hands them to decode_launch_message.
//
// Invariants: a message decoded from bytes within the size limit encodes back to exactly those
// bytes behind their length prefix; bytes that are refused are refused with a message.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "session/single_instance.hpp"

namespace {

void check(bool holds) {
    if (!holds) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    const auto message = qm::session::decode_launch_message(body);
    if (!message) {
        check(!message.error().empty());
        return 0;
    }
    const auto encoded = qm::session::encode_launch_message(*message);
    if (body.size() + 4 > qm::session::max_launch_message) {
        return 0;  // never read: the instance refuses the length prefix first
    }
    check(encoded.has_value());
    const auto length = static_cast<std::uint32_t>(body.size());
    std::string prefix;
    for (int i = 0; i < 4; ++i) {
        prefix.push_back(static_cast<char>((length >> (8 * i)) & 0xFF));
    }
    check(*encoded == prefix + std::string(body));
    return 0;
}
