#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "image/image_codec.hpp"

namespace qm {

// A picture in memory without ownership: `channels` of 1 to 4, 8- or 16-bit samples (16-bit ones
// in native byte order), rows from the top without padding.
struct ImageView {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint8_t channels = 4;
    std::uint8_t bits = 8;
    std::span<const std::uint8_t> samples;
};

ImageView view_of(const DecodedImage& image);
ImageView view_of(const RgbaImage& image);

// Receives the encoded bytes piece by piece; returns false to abandon the encoding.
using PngSink = std::function<bool(std::span<const std::uint8_t>)>;

// Encodes as PNG with zlib's fastest level and a filter chosen per row, writing no ancillary
// chunk. False when the view is inconsistent, the encoder fails or the sink refuses.
bool encode_png_to(const ImageView& image, const PngSink& sink);

}  // namespace qm
