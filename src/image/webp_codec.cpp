/*
 * Reads the size of a WebP picture from its header, or decodes the picture into tightly packed
 * 8-bit RGB or RGBA samples. Decoding parses the header first, checks the sides and the estimated
 * memory against the caller's limits, and only then allocates the samples and lets libwebp write
 * into them. Failures come back as an empty optional.
 */
#include <webp/decode.h>

#include "image/image_decoders.hpp"

namespace qm {

std::optional<ImageSize> probe_webp(std::span<const std::uint8_t> bytes) {
    WebPBitstreamFeatures features{};
    if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK ||
        features.width <= 0 || features.height <= 0) {
        return std::nullopt;
    }
    return ImageSize{static_cast<std::uint32_t>(features.width),
                     static_cast<std::uint32_t>(features.height)};
}

std::optional<DecodedImage> decode_webp(std::span<const std::uint8_t> bytes,
                                        const DecodeLimits& limits) {
    WebPDecoderConfig config;
    if (WebPInitDecoderConfig(&config) == 0 ||
        WebPGetFeatures(bytes.data(), bytes.size(), &config.input) != VP8_STATUS_OK) {
        return std::nullopt;
    }
    const WebPBitstreamFeatures& features = config.input;
    // Animations are refused here, though probe_webp still reports a size for them. The sign tests
    // come first, so the casts to unsigned see positive values only.
    if (features.has_animation != 0 || features.width <= 0 || features.height <= 0 ||
        static_cast<std::uint32_t>(features.width) > limits.max_side ||
        static_cast<std::uint32_t>(features.height) > limits.max_side) {
        return std::nullopt;
    }
    const std::uint64_t width = static_cast<std::uint64_t>(features.width);
    const std::uint64_t height = static_cast<std::uint64_t>(features.height);
    const std::uint8_t channels = features.has_alpha != 0 ? 4 : 3;
    const std::uint64_t output_bytes = width * height * channels;

    // libwebp takes no allocation limit, so its working memory is bounded from the header: a
    // lossless picture is decoded into a full 32-bit ARGB buffer plus row caches; a lossy one keeps
    // a few macroblock rows and, with alpha, a full alpha plane.
    const std::uint64_t lossless = features.format == 2 ? 1 : 0;
    // One of the two sums is multiplied by zero. A lossless 1000 x 1000 picture counts 4,000,000 +
    // 128,000 + 1,048,576 = 5,176,576 bytes; a lossy one with alpha counts 192,000 + 1,000,000 +
    // 1,048,576 = 2,240,576.
    const std::uint64_t working =
        lossless * (width * height * 4 + width * 32 * 4) +
        (1 - lossless) * (width * 16 * 3 * 4 + (features.has_alpha != 0 ? width * height : 0)) +
        (1u << 20);
    const auto allowance = working_allowance(limits, output_bytes);
    if (!allowance || working > *allowance) {
        return std::nullopt;
    }

    DecodedImage image;
    image.width = static_cast<std::uint32_t>(width);
    image.height = static_cast<std::uint32_t>(height);
    image.channels = channels;
    image.bits = 8;
    image.samples.resize(output_bytes);
    config.output.colorspace = channels == 4 ? MODE_RGBA : MODE_RGB;
    // libwebp writes straight into `samples`, which must therefore not be resized until decoding
    // ends.
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = image.samples.data();
    // Bytes per row without padding: 100 pixels of RGB give 300.
    config.output.u.RGBA.stride = static_cast<int>(width * channels);
    config.output.u.RGBA.size = image.samples.size();
    const VP8StatusCode status = WebPDecode(bytes.data(), bytes.size(), &config);
    // Runs before the status test so that both outcomes pass through it; external memory is not
    // freed, so `samples` keeps its pixels.
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK) {
        return std::nullopt;
    }
    return image;
}

}  // namespace qm
