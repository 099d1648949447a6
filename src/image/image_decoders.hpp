#pragma once

// The per-format halves of decode_with_limits: a header-only probe and a full decode under limits.
// Each probe returns nothing when the header cannot be read; each decode returns nothing on any
// failure (a side over the limit, output or working memory over the allowance, corrupt data).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "image/image_codec.hpp"

namespace qm {

enum class ImageFormat { unknown, png, jpeg, webp, tiff, bmp };

// The format named by the signature in the leading bytes; file names play no part.
ImageFormat guess_image_format(std::span<const std::uint8_t> bytes);

struct ImageSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct DecodeLimits {
    std::uint32_t max_side = 0;
    // Output and working memory of the decoder together.
    std::size_t max_bytes = 0;
};

// Allocation a header probe may make.
inline constexpr std::size_t probe_allocation_limit = 536'870'912;
inline constexpr std::uint32_t max_decode_side = 8'192;
inline constexpr std::size_t max_decode_bytes = 134'217'728;

// What is left for the decoder's working memory once `output_bytes` are reserved, or nothing when
// the output alone is over the allowance.
std::optional<std::size_t> working_allowance(const DecodeLimits& limits,
                                             std::uint64_t output_bytes);

std::optional<ImageSize> probe_png(std::span<const std::uint8_t> bytes);
std::optional<DecodedImage> decode_png(std::span<const std::uint8_t> bytes,
                                       const DecodeLimits& limits);

std::optional<ImageSize> probe_jpeg(std::span<const std::uint8_t> bytes);
std::optional<DecodedImage> decode_jpeg(std::span<const std::uint8_t> bytes,
                                        const DecodeLimits& limits);

std::optional<ImageSize> probe_webp(std::span<const std::uint8_t> bytes);
std::optional<DecodedImage> decode_webp(std::span<const std::uint8_t> bytes,
                                        const DecodeLimits& limits);

std::optional<ImageSize> probe_tiff(std::span<const std::uint8_t> bytes);
std::optional<DecodedImage> decode_tiff(std::span<const std::uint8_t> bytes,
                                        const DecodeLimits& limits);

std::optional<ImageSize> probe_bmp(std::span<const std::uint8_t> bytes);
std::optional<DecodedImage> decode_bmp(std::span<const std::uint8_t> bytes,
                                       const DecodeLimits& limits);

}  // namespace qm
