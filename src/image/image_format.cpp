/*
 * Names a picture's format from its leading bytes and works out how much memory a decoder has left
 * beside its output. Signatures are tried in turn and the first match wins; input that matches
 * none, empty input included, is unknown.
 */
#include <algorithm>
#include <array>

#include "image/image_decoders.hpp"

namespace qm {

namespace {

template <std::size_t N>
bool starts_with(std::span<const std::uint8_t> bytes, const std::array<std::uint8_t, N>& prefix,
                 std::size_t offset = 0) {
    // The length is tested first, so input shorter than the signature is a mismatch and is not
    // read past its end.
    return bytes.size() >= offset + N &&
           std::equal(prefix.begin(), prefix.end(), bytes.begin() + offset);
}

constexpr std::array<std::uint8_t, 8> png_signature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::array<std::uint8_t, 3> jpeg_signature{0xFF, 0xD8, 0xFF};
constexpr std::array<std::uint8_t, 4> riff_tag{'R', 'I', 'F', 'F'};
constexpr std::array<std::uint8_t, 4> webp_tag{'W', 'E', 'B', 'P'};
// The number after II or MM is stored in the byte order those letters announce, so each TIFF
// variant needs two patterns.
constexpr std::array<std::uint8_t, 4> tiff_little{'I', 'I', 42, 0};
constexpr std::array<std::uint8_t, 4> tiff_big{'M', 'M', 0, 42};
constexpr std::array<std::uint8_t, 4> bigtiff_little{'I', 'I', 43, 0};
constexpr std::array<std::uint8_t, 4> bigtiff_big{'M', 'M', 0, 43};
constexpr std::array<std::uint8_t, 2> bmp_signature{'B', 'M'};

}  // namespace

ImageFormat guess_image_format(std::span<const std::uint8_t> bytes) {
    if (starts_with(bytes, png_signature)) {
        return ImageFormat::png;
    }
    if (starts_with(bytes, jpeg_signature)) {
        return ImageFormat::jpeg;
    }
    // RIFF is a container for other formats too, such as WAV; the tag at offset 8, after the four
    // size bytes, settles it.
    if (starts_with(bytes, riff_tag) && starts_with(bytes, webp_tag, 8)) {
        return ImageFormat::webp;
    }
    if (starts_with(bytes, tiff_little) || starts_with(bytes, tiff_big) ||
        starts_with(bytes, bigtiff_little) || starts_with(bytes, bigtiff_big)) {
        return ImageFormat::tiff;
    }
    if (starts_with(bytes, bmp_signature)) {
        return ImageFormat::bmp;
    }
    return ImageFormat::unknown;
}

std::optional<std::size_t> working_allowance(const DecodeLimits& limits,
                                             std::uint64_t output_bytes) {
    if (output_bytes > limits.max_bytes) {
        return std::nullopt;
    }
    // Cannot wrap after the check above: a limit of 100 with 60 reserved leaves 40. An output
    // equal to the limit leaves 0, which is still a value and not a refusal.
    return limits.max_bytes - static_cast<std::size_t>(output_bytes);
}

}  // namespace qm
