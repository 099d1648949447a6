#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "error/app_error.hpp"

namespace qm {

// A decoded picture in the decoder's own layout: `channels` of 1 (grey), 2 (grey and alpha),
// 3 (RGB) or 4 (RGBA), each sample 8 or 16 bits, rows from the top without padding.
struct DecodedImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint8_t channels = 4;
    std::uint8_t bits = 8;
    // 16-bit samples are stored in native byte order.
    std::vector<std::uint8_t> samples;
};

// 8-bit RGBA, straight alpha, rows from the top, exactly width * height * 4 bytes.
struct RgbaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;

    bool operator==(const RgbaImage&) const = default;
};

inline constexpr std::size_t max_encoded_image_bytes = 67'108'864;
inline constexpr std::uint64_t max_image_pixels = 16'777'216;

// Decodes PNG, JPEG, WebP, TIFF or BMP (recognised by their leading bytes) under the capture
// limits: 64 MiB of input, a header-only probe, 16 megapixels, sides of at most 8,192, and 128 MiB
// for the output and the decoder's working memory together. That total holds for PNG and BMP (their
// decoders allocate from a budget) and for JPEG and WebP (their working memory is reckoned from the
// header before decoding); libtiff takes only a cap on each single allocation (what the output
// leaves of the 128 MiB), so a TIFF decoder's working memory as a whole is not bounded.
std::expected<DecodedImage, AppError> decode_with_limits(std::span<const std::uint8_t> bytes);

// Decodes a picture that another program offers on the pasteboard. Its bound is the reader's own,
// not the capture limits: 64 MiB of input and up to twice the capture limits' pixels and decoder
// memory, with no side limit of its own, so that a picture just over the capture limits (a few
// pixels too many, a side too long) is still read and reaches the store, which refuses it with
// the limit's message, while a picture far beyond them is not decoded at all. The messages are
// those of decode_with_limits.
std::expected<DecodedImage, AppError> decode_pasteboard_image(std::span<const std::uint8_t> bytes);

// Grey to RGB, a missing alpha to 255, wide samples scaled to 0..255. A decoded image that is
// already 8-bit RGBA gives up its samples instead of being copied.
RgbaImage to_rgba(const DecodedImage& image);
RgbaImage to_rgba(DecodedImage&& image);

// Content key of a picture: SHA-256 over the width and height (32-bit little-endian each) and the
// RGBA pixels, as 64 lower-case hexadecimal characters.
std::string image_fingerprint(std::uint32_t width, std::uint32_t height,
                              std::span<const std::uint8_t> rgba);

// PNG with the encoder's fastest compression, adaptive per-row filters and no metadata,
// in the image's own layout (8-bit RGBA for captures). Fails ("Invalid image") only for a picture
// whose size, layout and sample count do not agree.
std::expected<std::vector<std::uint8_t>, AppError> encode_png(const DecodedImage& image);
std::expected<std::vector<std::uint8_t>, AppError> encode_png(const RgbaImage& image);
// 8-bit RGBA pixels held elsewhere: exactly width * height * 4 bytes.
std::expected<std::vector<std::uint8_t>, AppError> encode_png(std::uint32_t width,
                                                              std::uint32_t height,
                                                              std::span<const std::uint8_t> rgba);

}  // namespace qm
