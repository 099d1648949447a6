#include <tiffio.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

#include "image/image_decoders.hpp"

namespace qm {

namespace {

// The input as a read-only libtiff stream.
struct MemoryStream {
    std::span<const std::uint8_t> bytes;
    toff_t position = 0;
};

tmsize_t stream_read(thandle_t handle, void* buffer, tmsize_t size) {
    auto* stream = static_cast<MemoryStream*>(handle);
    if (size <= 0 || stream->position >= stream->bytes.size()) {
        return 0;
    }
    const auto count = std::min<std::uint64_t>(static_cast<std::uint64_t>(size),
                                               stream->bytes.size() - stream->position);
    std::memcpy(buffer, stream->bytes.data() + stream->position, count);
    stream->position += count;
    return static_cast<tmsize_t>(count);
}

tmsize_t stream_write(thandle_t, void*, tmsize_t) {
    return 0;
}

toff_t stream_seek(thandle_t handle, toff_t offset, int whence) {
    auto* stream = static_cast<MemoryStream*>(handle);
    std::uint64_t base = 0;
    if (whence == SEEK_CUR) {
        base = stream->position;
    } else if (whence == SEEK_END) {
        base = stream->bytes.size();
    } else if (whence != SEEK_SET) {
        return static_cast<toff_t>(-1);
    }
    // Offsets are unsigned here; a wrapped sum means a seek before the start.
    const std::uint64_t target = base + offset;
    if (target < base && whence != SEEK_SET) {
        return static_cast<toff_t>(-1);
    }
    stream->position = target;
    return target;
}

int stream_close(thandle_t) {
    return 0;
}

toff_t stream_size(thandle_t handle) {
    return static_cast<MemoryStream*>(handle)->bytes.size();
}

int no_map(thandle_t, void**, toff_t*) {
    return 0;
}

void no_unmap(thandle_t, void*, toff_t) {}

// libtiff's messages go nowhere: a refused picture is reported by the caller alone.
int quiet_handler(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

struct TiffCloser {
    void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using Tiff = std::unique_ptr<TIFF, TiffCloser>;

struct OptionsDeleter {
    void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};

// Opens the first directory with every single allocation of libtiff capped at `max_alloc`.
Tiff open_tiff(MemoryStream& stream, std::size_t max_alloc) {
    std::unique_ptr<TIFFOpenOptions, OptionsDeleter> options(TIFFOpenOptionsAlloc());
    if (!options) {
        return nullptr;
    }
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), static_cast<tmsize_t>(max_alloc));
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), quiet_handler, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), quiet_handler, nullptr);
    // "m": never map the input; reads go through the stream above.
    return Tiff(TIFFClientOpenExt("image", "rm", &stream, stream_read, stream_write, stream_seek,
                                  stream_close, stream_size, no_map, no_unmap, options.get()));
}

std::optional<ImageSize> size_of(TIFF* tif) {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    if (TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) != 1 ||
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height) != 1 || width == 0 || height == 0) {
        return std::nullopt;
    }
    return ImageSize{width, height};
}

}  // namespace

std::optional<ImageSize> probe_tiff(std::span<const std::uint8_t> bytes) {
    MemoryStream stream{bytes};
    Tiff tif = open_tiff(stream, probe_allocation_limit);
    if (!tif) {
        return std::nullopt;
    }
    return size_of(tif.get());
}

namespace {

// Plain grey or RGB in one plane, 8 or 16 bits, unsigned, in strips, with at most an
// unassociated alpha: read as it is stored, so the samples (and so the content key) are exactly
// those of the same picture in any other lossless format. Nothing when the picture is of another
// kind; a read failure then is a real failure.
struct DirectLayout {
    std::uint8_t channels = 0;
    std::uint8_t bits = 0;
};

std::optional<DirectLayout> direct_layout(TIFF* tif) {
    std::uint16_t photometric = 0;
    std::uint16_t planar = PLANARCONFIG_CONTIG;
    std::uint16_t bits = 0;
    std::uint16_t samples = 0;
    std::uint16_t format = SAMPLEFORMAT_UINT;
    std::uint16_t extra_count = 0;
    std::uint16_t* extra_types = nullptr;
    if (TIFFIsTiled(tif) || TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) != 1 ||
        TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar) != 1 ||
        TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits) != 1 ||
        TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples) != 1 ||
        TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format) != 1 ||
        TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extra_count, &extra_types) != 1) {
        return std::nullopt;
    }
    const std::uint16_t colour = photometric == PHOTOMETRIC_MINISBLACK ? 1
                                 : photometric == PHOTOMETRIC_RGB      ? 3
                                                                       : 0;
    const bool alpha =
        extra_count == 1 && extra_types != nullptr && extra_types[0] == EXTRASAMPLE_UNASSALPHA;
    if (colour == 0 || planar != PLANARCONFIG_CONTIG || (bits != 8 && bits != 16) ||
        format != SAMPLEFORMAT_UINT || (extra_count != 0 && !alpha) ||
        samples != colour + (alpha ? 1 : 0)) {
        return std::nullopt;
    }
    return DirectLayout{static_cast<std::uint8_t>(samples), static_cast<std::uint8_t>(bits)};
}

bool read_strips(TIFF* tif, DecodedImage& image) {
    const std::uint64_t row_bytes = std::uint64_t{image.width} * image.channels * (image.bits / 8u);
    if (static_cast<std::uint64_t>(TIFFScanlineSize64(tif)) != row_bytes) {
        return false;
    }
    std::uint32_t rows_per_strip = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
    if (rows_per_strip == 0 || rows_per_strip > image.height) {
        rows_per_strip = image.height;
    }
    const std::uint32_t strips = (image.height + rows_per_strip - 1) / rows_per_strip;
    if (TIFFNumberOfStrips(tif) < strips) {
        return false;
    }
    for (std::uint32_t strip = 0; strip < strips; ++strip) {
        const std::uint64_t first_row = std::uint64_t{strip} * rows_per_strip;
        const std::uint64_t rows =
            std::min<std::uint64_t>(rows_per_strip, image.height - first_row);
        const auto size = static_cast<tmsize_t>(rows * row_bytes);
        if (TIFFReadEncodedStrip(tif, strip, image.samples.data() + first_row * row_bytes, size) !=
            size) {
            return false;
        }
    }
    return true;
}

// Every other kind goes through libtiff's RGBA conversion, which hands alpha out premultiplied;
// it is made straight again.
bool read_rgba(TIFF* tif, DecodedImage& image) {
    char message[1024] = {};
    if (TIFFRGBAImageOK(tif, message) != 1) {
        return false;
    }
    // libtiff fills 32-bit words that hold R, G, B, A from the least significant byte up.
    auto* raster = reinterpret_cast<std::uint32_t*>(image.samples.data());
    if (TIFFReadRGBAImageOriented(tif, image.width, image.height, raster, ORIENTATION_TOPLEFT, 1) !=
        1) {
        return false;
    }
    std::uint8_t* p = image.samples.data();
    for (std::size_t i = 0; i < image.samples.size(); i += 4) {
        if constexpr (std::endian::native == std::endian::big) {
            std::reverse(p + i, p + i + 4);
        }
        const unsigned alpha = p[i + 3];
        if (alpha != 255) {
            for (int c = 0; c < 3; ++c) {
                p[i + c] = alpha == 0 ? 0
                                      : static_cast<std::uint8_t>(
                                            std::min(255u, (p[i + c] * 255u + alpha / 2) / alpha));
            }
        }
    }
    return true;
}

}  // namespace

std::optional<DecodedImage> decode_tiff(std::span<const std::uint8_t> bytes,
                                        const DecodeLimits& limits) {
    // The output layout follows from the header alone; the decoder is then opened anew with what
    // is left of the allowance as its allocation cap.
    std::optional<ImageSize> size;
    DirectLayout layout{4, 8};
    bool direct = false;
    {
        MemoryStream stream{bytes};
        Tiff tif = open_tiff(stream, limits.max_bytes);
        if (tif) {
            size = size_of(tif.get());
            if (const auto found = direct_layout(tif.get())) {
                layout = *found;
                direct = true;
            }
        }
    }
    if (!size || size->width > limits.max_side || size->height > limits.max_side) {
        return std::nullopt;
    }
    const std::uint64_t output_bytes =
        std::uint64_t{size->width} * size->height * layout.channels * (layout.bits / 8u);
    const auto allowance = working_allowance(limits, output_bytes);
    if (!allowance || *allowance == 0) {
        return std::nullopt;
    }
    MemoryStream stream{bytes};
    Tiff tif = open_tiff(stream, *allowance);
    if (!tif) {
        return std::nullopt;
    }
    const auto reopened = size_of(tif.get());
    if (!reopened || reopened->width != size->width || reopened->height != size->height) {
        return std::nullopt;
    }

    DecodedImage image;
    image.width = size->width;
    image.height = size->height;
    image.channels = layout.channels;
    image.bits = layout.bits;
    image.samples.resize(output_bytes);
    if (!(direct ? read_strips(tif.get(), image) : read_rgba(tif.get(), image))) {
        return std::nullopt;
    }
    return image;
}

}  // namespace qm
