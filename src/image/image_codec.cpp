/*
 * Turns encoded pictures into checked samples, samples into RGBA, and pictures back into PNG, and
 * computes a picture's content key. Both public decoders share decode_within and differ only in
 * their bounds. It goes from cheap to costly (input size, format, header probe, pixel count, full
 * decode, consistency) and stops at the first failure with a sentence for the user. The PNG
 * encoders likewise meet in encode_view, which gathers the encoder's chunks.
 */
#include "image/image_codec.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "image/image_decoders.hpp"
#include "image/png_encoder.hpp"
#include "util/sha256.hpp"

namespace qm {

namespace {

inline constexpr std::string_view size_limit_message = "Clipboard image exceeds the 64 MiB limit";
inline constexpr std::string_view invalid_image_message = "Invalid image";
inline constexpr std::string_view pixel_limit_message =
    "Clipboard image exceeds the 16 megapixel limit";
inline constexpr std::string_view decode_limit_message =
    "Image cannot be decoded within capture limits";

// An unknown format gives nothing, just as an unreadable header does, so decode_within reports
// both as an invalid image.
std::optional<ImageSize> probe(ImageFormat format, std::span<const std::uint8_t> bytes) {
    switch (format) {
        case ImageFormat::png:
            return probe_png(bytes);
        case ImageFormat::jpeg:
            return probe_jpeg(bytes);
        case ImageFormat::webp:
            return probe_webp(bytes);
        case ImageFormat::tiff:
            return probe_tiff(bytes);
        case ImageFormat::bmp:
            return probe_bmp(bytes);
        case ImageFormat::unknown:
            break;
    }
    return std::nullopt;
}

// decode_within calls this only after probe has succeeded for the same format, so the unknown case
// does not arise from there.
std::optional<DecodedImage> decode(ImageFormat format, std::span<const std::uint8_t> bytes,
                                   const DecodeLimits& limits) {
    switch (format) {
        case ImageFormat::png:
            return decode_png(bytes, limits);
        case ImageFormat::jpeg:
            return decode_jpeg(bytes, limits);
        case ImageFormat::webp:
            return decode_webp(bytes, limits);
        case ImageFormat::tiff:
            return decode_tiff(bytes, limits);
        case ImageFormat::bmp:
            return decode_bmp(bytes, limits);
        case ImageFormat::unknown:
            break;
    }
    return std::nullopt;
}

// The steps' bounds of one decode.
struct DecodeBounds {
    std::uint64_t max_pixels;
    DecodeLimits full_decode;
};

// The pixel and side limits catch different pictures: 4,096 x 4,096 passes both, while 16,384 x
// 1,024 has the same pixel count but a side over 8,192, so it fails in the decoder and gets the
// decode message instead of the pixel one.
constexpr DecodeBounds capture_bounds{max_image_pixels, {max_decode_side, max_decode_bytes}};
// No side limit beyond what the pixel count allows.
constexpr DecodeBounds pasteboard_bounds{
    2 * max_image_pixels, {static_cast<std::uint32_t>(2 * max_image_pixels), 2 * max_decode_bytes}};

// The sample buffer must match the layout exactly: 2 x 3 pixels of 16-bit RGB need 2 * 3 * 3 * 2 =
// 36 bytes. Code that indexes by width, height and channels relies on this.
bool is_consistent(const DecodedImage& image) {
    return image.width > 0 && image.height > 0 && image.channels >= 1 && image.channels <= 4 &&
           (image.bits == 8 || image.bits == 16) &&
           image.samples.size() ==
               std::uint64_t{image.width} * image.height * image.channels * (image.bits / 8u);
}

std::expected<DecodedImage, AppError> decode_within(std::span<const std::uint8_t> bytes,
                                                    const DecodeBounds& bounds) {
    // Empty input ends here too, with the same message, so no probe or decoder is given an empty
    // span.
    if (bytes.empty() || bytes.size() > max_encoded_image_bytes) {
        return std::unexpected(AppError::from(size_limit_message));
    }
    // The input is in memory, so its leading bytes can always be read: the guess cannot fail.
    const ImageFormat format = guess_image_format(bytes);
    const auto size = probe(format, bytes);
    if (!size) {
        return std::unexpected(AppError::from(invalid_image_message));
    }
    // Multiplied in 64 bits: 65,536 x 65,536 would wrap to 0 in 32 bits and slip under the limit.
    if (std::uint64_t{size->width} * std::uint64_t{size->height} > bounds.max_pixels) {
        return std::unexpected(AppError::from(pixel_limit_message));
    }
    auto image = decode(format, bytes, bounds.full_decode);
    // A decoder's result is not passed on unless its size, layout and sample count agree, since
    // callers index the samples by those fields.
    if (!image || !is_consistent(*image)) {
        return std::unexpected(AppError::from(decode_limit_message));
    }
    // The move hands the sample buffer to the result; returning *image alone would copy every
    // sample.
    return std::move(*image);
}

}  // namespace

std::expected<DecodedImage, AppError> decode_with_limits(std::span<const std::uint8_t> bytes) {
    return decode_within(bytes, capture_bounds);
}

std::expected<DecodedImage, AppError> decode_pasteboard_image(std::span<const std::uint8_t> bytes) {
    return decode_within(bytes, pasteboard_bounds);
}

// The buffer is taken over only if it is already exactly width * height * 4 bytes, as RgbaImage
// requires; everything else goes through the converting overload.
RgbaImage to_rgba(DecodedImage&& image) {
    if (image.channels == 4 && image.bits == 8 && is_consistent(image)) {
        return RgbaImage{image.width, image.height, std::move(image.samples)};
    }
    return to_rgba(static_cast<const DecodedImage&>(image));
}

RgbaImage to_rgba(const DecodedImage& image) {
    RgbaImage out;
    out.width = image.width;
    out.height = image.height;
    const std::size_t pixels = std::size_t{image.width} * image.height;
    const std::size_t channels = image.channels;
    const std::size_t sample_bytes = image.bits == 16 ? 2 : 1;
    // Tests for too few samples, not for an exact count, so surplus bytes are ignored. A refused
    // picture comes out as transparent black of the stated size.
    if (image.samples.size() < pixels * channels * sample_bytes || channels < 1 || channels > 4) {
        // Not a picture decode_with_limits makes; keep the promise of a full-size result.
        out.pixels.assign(pixels * 4, 0);
        return out;
    }
    out.pixels.resize(pixels * 4);
    const std::uint8_t* in = image.samples.data();
    std::uint8_t* dst = out.pixels.data();

    if (sample_bytes == 1) {
        // Grey is repeated into red, green and blue, and a missing alpha becomes 255, fully
        // opaque.
        switch (channels) {
            case 1:
                for (std::size_t i = 0; i < pixels; ++i) {
                    dst[4 * i] = dst[4 * i + 1] = dst[4 * i + 2] = in[i];
                    dst[4 * i + 3] = 255;
                }
                break;
            case 2:
                for (std::size_t i = 0; i < pixels; ++i) {
                    dst[4 * i] = dst[4 * i + 1] = dst[4 * i + 2] = in[2 * i];
                    dst[4 * i + 3] = in[2 * i + 1];
                }
                break;
            case 3:
                for (std::size_t i = 0; i < pixels; ++i) {
                    dst[4 * i] = in[3 * i];
                    dst[4 * i + 1] = in[3 * i + 1];
                    dst[4 * i + 2] = in[3 * i + 2];
                    dst[4 * i + 3] = 255;
                }
                break;
            // Only 4 channels can get here, since the check above has ruled out everything outside
            // 1 to 4.
            default:
                std::copy(in, in + pixels * 4, dst);
                break;
        }
        return out;
    }

    // 16-bit samples in native order, scaled to 0..255 with rounding.
    auto sample = [&](std::size_t index) {
        std::uint16_t value;
        // memcpy reads the two bytes as a native 16-bit value without the aliasing trouble of a
        // pointer cast.
        std::memcpy(&value, in + 2 * index, 2);
        // Adding 32767, half the divisor, rounds to nearest: 128 gives 65,407 / 65,535 = 0 and 129
        // gives 65,662 / 65,535 = 1. The largest sum, 16,744,192, fits easily in 32 bits.
        return static_cast<std::uint8_t>((std::uint32_t{value} * 255 + 32767) / 65535);
    };
    for (std::size_t i = 0; i < pixels; ++i) {
        const std::size_t base = i * channels;
        // With one or two channels the first is grey and the second alpha; with three or four the
        // first three are colour and the fourth alpha.
        if (channels <= 2) {
            dst[4 * i] = dst[4 * i + 1] = dst[4 * i + 2] = sample(base);
            dst[4 * i + 3] = channels == 2 ? sample(base + 1) : 255;
        } else {
            dst[4 * i] = sample(base);
            dst[4 * i + 1] = sample(base + 1);
            dst[4 * i + 2] = sample(base + 2);
            dst[4 * i + 3] = channels == 4 ? sample(base + 3) : 255;
        }
    }
    return out;
}

std::string image_fingerprint(std::uint32_t width, std::uint32_t height,
                              std::span<const std::uint8_t> rgba) {
    // The size goes into the digest ahead of the pixels, because 2 x 8 and 4 x 4 pictures can have
    // the same 64 pixel bytes and must still get different keys.
    std::array<std::uint8_t, 8> dimensions{};
    for (int i = 0; i < 4; ++i) {
        // Shifting out the lowest byte first makes the key the same on every machine: a width of
        // 300 is stored as 44, 1, 0, 0. Changing this layout would change every key.
        dimensions[i] = static_cast<std::uint8_t>(width >> (8 * i));
        dimensions[4 + i] = static_cast<std::uint8_t>(height >> (8 * i));
    }
    Sha256 digest;
    digest.update(dimensions.data(), dimensions.size());
    digest.update(rgba.data(), rgba.size());
    return digest.hex_digest();
}

namespace {

std::expected<std::vector<std::uint8_t>, AppError> encode_view(const ImageView& view) {
    std::vector<std::uint8_t> out;
    // A first guess of a quarter of the raw size, to save regrowth; the vector still grows if the
    // PNG turns out larger.
    out.reserve(view.samples.size() / 4 + 1024);
    const bool ok = encode_png_to(view, [&out](std::span<const std::uint8_t> chunk) {
        out.insert(out.end(), chunk.begin(), chunk.end());
        return true;
    });
    if (!ok) {
        // Chunks gathered before the failure are dropped with the vector, so a caller never
        // receives a partial PNG.
        return std::unexpected(AppError::from(invalid_image_message));
    }
    return out;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, AppError> encode_png(const DecodedImage& image) {
    return encode_view(view_of(image));
}

std::expected<std::vector<std::uint8_t>, AppError> encode_png(const RgbaImage& image) {
    return encode_view(view_of(image));
}

std::expected<std::vector<std::uint8_t>, AppError> encode_png(std::uint32_t width,
                                                              std::uint32_t height,
                                                              std::span<const std::uint8_t> rgba) {
    // The view only refers to the caller's pixels, which must stay alive until this call returns;
    // nothing is copied on the way to the encoder.
    return encode_view(ImageView{width, height, 4, 8, rgba});
}

}  // namespace qm
