/*
 * Reads the size of a JPEG, or decodes it to 8-bit grey or RGB samples, through TurboJPEG.
 * Decoding takes the size and colour space from the library, then walks the marker segments itself
 * to estimate the working memory. The sample buffer is allocated only once that estimate fits what
 * the limits allow beside the output. Each call creates its own decompressor, and every refusal or
 * failure comes back as an empty optional.
 */
#include <turbojpeg.h>

#include <algorithm>
#include <memory>

#include "image/image_decoders.hpp"

namespace qm {

namespace {

// A unique_ptr skips its deleter when null, so only a handle that was really created is destroyed,
// on early returns too.
struct HandleDeleter {
    void operator()(void* handle) const { tjDestroy(handle); }
};
using Handle = std::unique_ptr<void, HandleDeleter>;

struct JpegHeader {
    int width = 0;
    int height = 0;
    int colorspace = 0;
};

// Sizes of zero or less are refused here, so the callers can cast them to unsigned without a check
// of their own.
std::optional<JpegHeader> read_header(tjhandle handle, std::span<const std::uint8_t> bytes) {
    JpegHeader header;
    int subsampling = 0;
    if (tjDecompressHeader3(handle, bytes.data(), static_cast<unsigned long>(bytes.size()),
                            &header.width, &header.height, &subsampling, &header.colorspace) != 0 ||
        header.width <= 0 || header.height <= 0) {
        return std::nullopt;
    }
    return header;
}

// TurboJPEG has no allocation limit of its own, so its working memory is bounded from the frame
// header before decoding. A single interleaved scan is decoded a few rows at a time; a progressive
// or multi-scan picture keeps every component's DCT coefficients (2 bytes a sample) until the end.
struct FrameShape {
    bool whole_image_buffers = false;
    std::uint64_t coefficient_bytes = 0;
    std::uint64_t component_count = 0;
};

// Steps from segment to segment by their lengths, decoding nothing. The result is empty when a
// segment does not start with 0xFF, when the frame lists no components or is too short for them,
// or when no frame header is found.
std::optional<FrameShape> frame_shape(std::span<const std::uint8_t> bytes) {
    FrameShape shape;
    int scans = 0;
    bool progressive = false;
    bool have_frame = false;
    std::size_t pos = 2;  // past SOI
    while (pos + 4 <= bytes.size()) {
        if (bytes[pos] != 0xFF) {
            return std::nullopt;
        }
        const std::uint8_t marker = bytes[pos + 1];
        if (marker == 0xFF) {  // fill byte
            ++pos;
            continue;
        }
        if (marker == 0xD9) {
            break;
        }
        // The big-endian length counts its own two bytes but not the two of the marker, hence the
        // steps of 2 + length.
        const std::size_t length = (std::size_t{bytes[pos + 2]} << 8) | bytes[pos + 3];
        if (length < 2 || pos + 2 + length > bytes.size()) {
            break;  // truncated: the decoder reports it
        }
        const std::uint8_t* segment = bytes.data() + pos + 4;
        const bool is_frame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        // Only the first frame header counts. A length of 8 covers the length field and six fixed
        // bytes, so segment[0] to segment[5] are readable; each component adds three bytes, the
        // second holding its sampling factors.
        if (is_frame && !have_frame && length >= 8) {
            have_frame = true;
            progressive = marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
            const std::uint64_t height = (std::uint64_t{segment[1]} << 8) | segment[2];
            const std::uint64_t width = (std::uint64_t{segment[3]} << 8) | segment[4];
            const std::size_t components = segment[5];
            if (length < 8 + 3 * components || components == 0) {
                return std::nullopt;
            }
            // Starting at 1 keeps the divisors below above zero even if every stored sampling
            // factor is zero.
            int max_h = 1;
            int max_v = 1;
            for (std::size_t c = 0; c < components; ++c) {
                max_h = std::max(max_h, segment[7 + 3 * c] >> 4);
                max_v = std::max(max_v, segment[7 + 3 * c] & 0x0F);
            }
            for (std::size_t c = 0; c < components; ++c) {
                const std::uint64_t h = std::max(1, segment[7 + 3 * c] >> 4);
                const std::uint64_t v = std::max(1, segment[7 + 3 * c] & 0x0F);
                // Sizes round up to whole MCUs. For 1920x1080 with 2x2 luma and two 1x1 chroma
                // components there are 120 by 68 MCUs: luma needs 120 * 2 * 68 * 2 * 128 = 4177920
                // bytes and each chroma 1044480, 6266880 in all.
                const std::uint64_t mcus_x = (width + 8 * max_h - 1) / (8 * max_h);
                const std::uint64_t mcus_y = (height + 8 * max_v - 1) / (8 * max_v);
                shape.coefficient_bytes += mcus_x * h * mcus_y * v * 64 * 2;
            }
            shape.component_count = components;
        }
        pos += 2 + length;
        if (marker == 0xDA) {
            ++scans;
            // Skip the entropy-coded data: up to the next marker that is not a stuffed byte or a
            // restart marker.
            while (pos + 1 < bytes.size() &&
                   !(bytes[pos] == 0xFF && bytes[pos + 1] != 0x00 &&
                     !(bytes[pos + 1] >= 0xD0 && bytes[pos + 1] <= 0xD7))) {
                ++pos;
            }
        }
    }
    if (!have_frame) {
        return std::nullopt;
    }
    // This has to wait for the end of the walk, since a non-progressive file shows that it has
    // several scans only at its second SOS marker.
    shape.whole_image_buffers = progressive || scans > 1;
    return shape;
}

}  // namespace

std::optional<ImageSize> probe_jpeg(std::span<const std::uint8_t> bytes) {
    Handle handle(tjInitDecompress());
    if (!handle) {
        return std::nullopt;
    }
    const auto header = read_header(handle.get(), bytes);
    if (!header) {
        return std::nullopt;
    }
    return ImageSize{static_cast<std::uint32_t>(header->width),
                     static_cast<std::uint32_t>(header->height)};
}

std::optional<DecodedImage> decode_jpeg(std::span<const std::uint8_t> bytes,
                                        const DecodeLimits& limits) {
    Handle handle(tjInitDecompress());
    if (!handle) {
        return std::nullopt;
    }
    const auto header = read_header(handle.get(), bytes);
    if (!header || static_cast<std::uint32_t>(header->width) > limits.max_side ||
        static_cast<std::uint32_t>(header->height) > limits.max_side) {
        return std::nullopt;
    }
    const bool grey = header->colorspace == TJCS_GRAY;
    const bool cmyk = header->colorspace == TJCS_CMYK || header->colorspace == TJCS_YCCK;
    const int pixel_format = grey ? TJPF_GRAY : cmyk ? TJPF_CMYK : TJPF_RGB;
    const std::size_t pixel_size = static_cast<std::size_t>(tjPixelSize[pixel_format]);
    const std::uint64_t width = static_cast<std::uint64_t>(header->width);
    const std::uint64_t height = static_cast<std::uint64_t>(header->height);
    const std::uint64_t output_bytes = width * height * pixel_size;

    const auto shape = frame_shape(bytes);
    if (!shape) {
        return std::nullopt;
    }
    // Row buffers for upsampling and colour conversion: a few MCU rows of every component.
    std::uint64_t working =
        width * 32 * std::max<std::uint64_t>(shape->component_count, 1) * 4 + (1u << 20);
    // At 1920 pixels and three components the base is 1920 * 32 * 3 * 4 + 1048576 = 1785856 bytes.
    if (shape->whole_image_buffers) {
        working += shape->coefficient_bytes;
    }
    const auto allowance = working_allowance(limits, output_bytes);
    if (!allowance || working > *allowance) {
        return std::nullopt;
    }

    DecodedImage image;
    image.width = static_cast<std::uint32_t>(width);
    image.height = static_cast<std::uint32_t>(height);
    image.bits = 8;
    image.samples.resize(output_bytes);
    // Stopping on warnings turns damaged data, which the library would otherwise patch over, into
    // a failure. The scan limit bounds the time a progressive file with very many scans can take.
    const int flags = TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS | TJFLAG_ACCURATEDCT;
    if (tjDecompress2(handle.get(), bytes.data(), static_cast<unsigned long>(bytes.size()),
                      image.samples.data(), header->width, 0, header->height, pixel_format,
                      flags) != 0) {
        return std::nullopt;
    }
    if (!cmyk) {
        image.channels = static_cast<std::uint8_t>(pixel_size);
        return image;
    }
    // libjpeg-turbo hands CMYK out as stored, which for the usual (Adobe) files is inverted:
    // 255 means no ink. Convert in place to RGB.
    const std::size_t pixels = static_cast<std::size_t>(width * height);
    std::uint8_t* data = image.samples.data();
    // Going forwards is what makes the in-place conversion work: pixel i is written at 3 * i,
    // never past its source at 4 * i, so no unread sample is overwritten. Adding 127 rounds to
    // nearest: a sample of 200 with k = 128 gives (25600 + 127) / 255 = 100.
    for (std::size_t i = 0; i < pixels; ++i) {
        const unsigned k = data[4 * i + 3];
        for (int c = 0; c < 3; ++c) {
            data[3 * i + c] = static_cast<std::uint8_t>((data[4 * i + c] * k + 127) / 255);
        }
    }
    // The last quarter of the buffer holds only leftovers now.
    image.samples.resize(pixels * 3);
    image.channels = 3;
    return image;
}

}  // namespace qm
