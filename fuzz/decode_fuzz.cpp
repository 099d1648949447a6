// Fuzz target for decode_with_limits: any input must be refused with one of its messages or
// decoded into a consistent picture, without a crash, a leak, a hang or a large allocation.
//
// `make fuzz` runs it under libFuzzer with the other targets; a saved input replays with
// build/fuzz/fuzz/decode_fuzz <input>.

#include <cstdint>
#include <cstdlib>
#include <span>

#include "image/image_codec.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    auto decoded = qm::decode_with_limits(bytes);
    if (!decoded) {
        if (decoded.error().code != qm::ErrorCode::invalid_input ||
            decoded.error().message.empty()) {
            std::abort();
        }
        return 0;
    }
    const qm::RgbaImage rgba = qm::to_rgba(*decoded);
    if (rgba.pixels.size() != std::size_t{rgba.width} * rgba.height * 4 ||
        std::uint64_t{rgba.width} * rgba.height > qm::max_image_pixels) {
        std::abort();
    }
    const std::string key = qm::image_fingerprint(rgba.width, rgba.height, rgba.pixels);
    if (key.size() != 64) {
        std::abort();
    }
    // Small pictures also make the round trip through the PNG encoder, in their own layout.
    if (std::uint64_t{rgba.width} * rgba.height <= 65'536) {
        auto png = qm::encode_png(*decoded);
        if (!png) {
            std::abort();
        }
        auto again = qm::decode_with_limits(*png);
        if (!again || qm::to_rgba(*again) != rgba) {
            std::abort();
        }
    }
    return 0;
}
