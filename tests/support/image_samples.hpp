/*
 * Builds test pictures as 8-bit RGBA pixels and turns them into the bytes of PNG, JPEG, WebP, TIFF
 * and BMP files. The sample and flat builders make the pixels, and the `_of` functions encode them
 * in memory, except TIFF, which goes through a scratch file. PNG headers and BMP files are put
 * together from small integer writers, big-endian for PNG and little-endian for BMP, so a test can
 * choose header fields freely.
 */
#pragma once

// Pictures made in code for the image tests: every format is produced by its own encoder (or, for
// BMP and crafted headers, byte by byte), so no binary fixture is needed.

#include <tiffio.h>
#include <turbojpeg.h>
#include <unistd.h>
#include <webp/encode.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "image/image_codec.hpp"

namespace qm::test {

using Bytes = std::vector<std::uint8_t>;

// A small picture with flat areas, a gradient, detail and varying alpha.
inline RgbaImage sample_rgba(std::uint32_t width, std::uint32_t height, bool opaque = false) {
    RgbaImage image{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t* p = &image.pixels[(std::size_t{y} * width + x) * 4];
            // Spreads 0 to 255 over the width: four columns give 0, 85, 170 and 255. A picture one
            // pixel wide divides by 1 instead of 0.
            p[0] = static_cast<std::uint8_t>(x * 255 / (width > 1 ? width - 1 : 1));
            p[1] = static_cast<std::uint8_t>(y * 255 / (height > 1 ? height - 1 : 1));
            // A checkerboard of cells 3 pixels wide and 2 high, which gives the encoders sharp
            // edges.
            p[2] = static_cast<std::uint8_t>(((x / 3) + (y / 2)) % 2 == 0 ? 40 : 200);
            // Alpha falls in steps of 30 along the diagonals, from 255 down to 75, then starts
            // again. No pixel is fully transparent, so its colour still matters.
            p[3] = opaque ? 255 : static_cast<std::uint8_t>(255 - (x + y) % 7 * 30);
        }
    }
    return image;
}

// Repeats one colour, given as red, green, blue, alpha, for each pixel.
inline RgbaImage flat_rgba(std::uint32_t width, std::uint32_t height,
                           std::array<std::uint8_t, 4> colour) {
    RgbaImage image{width, height, {}};
    image.pixels.reserve(std::size_t{width} * height * 4);
    for (std::size_t i = 0; i < std::size_t{width} * height; ++i) {
        image.pixels.insert(image.pixels.end(), colour.begin(), colour.end());
    }
    return image;
}

inline Bytes png_of(const RgbaImage& image) {
    return encode_png(image).value();
}
inline Bytes png_of(const DecodedImage& image) {
    return encode_png(image).value();
}

// The CRC-32 that PNG uses, worked out bit by bit without a table: the register starts with all
// bits set and is inverted at the end.
inline std::uint32_t crc32_of(const std::uint8_t* data, std::size_t size) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k) {
            // `0u - (crc & 1u)` is all ones when the lowest bit is set and zero otherwise, so the
            // polynomial is mixed in only for a set bit, without a branch.
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

// PNG stores integers with the highest byte first: 0x01020304 becomes 01 02 03 04.
inline void put_be32(Bytes& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

// Appends one PNG chunk with its length and CRC.
inline void append_png_chunk(Bytes& out, const char (&type)[5], const Bytes& data) {
    // The length counts the data alone, without the type or the CRC.
    put_be32(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t start = out.size();
    // Copies four characters and leaves out the literal's closing zero.
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    // The CRC covers type and data but not the length, hence `start` is taken after the length is
    // written.
    put_be32(out, crc32_of(out.data() + start, out.size() - start));
}

// The PNG signature and a valid IHDR declaring any size (8-bit RGBA), nothing after it.
inline Bytes png_header_only(std::uint32_t width, std::uint32_t height) {
    Bytes out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes ihdr;
    put_be32(ihdr, width);
    put_be32(ihdr, height);
    // Bit depth 8, colour type 6 (RGBA), then compression, filter and interlace methods 0. With
    // the two sizes this makes the 13 bytes IHDR must have, and 33 bytes for the whole result.
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
    append_png_chunk(out, "IHDR", ihdr);
    return out;
}

// `pixels` must hold tightly packed rows in the TurboJPEG layout `pixel_format`, as the pitch adds
// no padding. A failed compression ends the test program.
inline Bytes jpeg_of(const std::uint8_t* pixels, int width, int height, int pixel_format,
                     int subsampling, int quality = 95, int flags = 0) {
    tjhandle handle = tjInitCompress();
    // A null buffer lets TurboJPEG allocate the output, which must go back through tjFree once
    // copied.
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    const int pitch = width * tjPixelSize[pixel_format];
    if (tjCompress2(handle, pixels, width, pitch, height, pixel_format, &buffer, &size, subsampling,
                    quality, flags) != 0) {
        std::abort();
    }
    Bytes out(buffer, buffer + size);
    tjFree(buffer);
    tjDestroy(handle);
    return out;
}

// JPEG has no alpha, so that channel is dropped; 4:4:4 keeps the colour at full resolution.
inline Bytes jpeg_of(const RgbaImage& image, int quality = 95, int flags = 0) {
    return jpeg_of(image.pixels.data(), static_cast<int>(image.width),
                   static_cast<int>(image.height), TJPF_RGBA, TJSAMP_444, quality, flags);
}

// With libwebp's default settings the colour under fully transparent pixels may change, so exact
// comparisons need alpha above 0, as sample_rgba gives.
inline Bytes webp_lossless_of(const RgbaImage& image) {
    std::uint8_t* buffer = nullptr;
    const std::size_t size = WebPEncodeLosslessRGBA(
        image.pixels.data(), static_cast<int>(image.width), static_cast<int>(image.height),
        static_cast<int>(image.width * 4), &buffer);
    Bytes out(buffer, buffer + size);
    WebPFree(buffer);
    return out;
}

inline Bytes webp_lossy_rgb_of(const RgbaImage& image) {
    std::vector<std::uint8_t> rgb;
    // Takes three of every four bytes, so the encoder sees no alpha and the stride below is `width
    // * 3`.
    for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
        rgb.insert(rgb.end(), image.pixels.begin() + static_cast<std::ptrdiff_t>(i),
                   image.pixels.begin() + static_cast<std::ptrdiff_t>(i + 3));
    }
    std::uint8_t* buffer = nullptr;
    const std::size_t size =
        WebPEncodeRGB(rgb.data(), static_cast<int>(image.width), static_cast<int>(image.height),
                      static_cast<int>(image.width * 3), 90, &buffer);
    Bytes out(buffer, buffer + size);
    WebPFree(buffer);
    return out;
}

inline Bytes read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One TIFF page: `samples` holds `channels` samples of `bits` bits (native order) per pixel.
struct TiffPage {
    std::uint32_t width;
    std::uint32_t height;
    std::uint16_t channels;
    std::uint16_t bits;
    // Borrowed: the samples must stay alive until tiff_of returns.
    const void* samples;
    std::uint16_t compression = COMPRESSION_NONE;
    // One plane per sample instead of interleaved samples (8-bit only).
    bool separate_planes = false;
};

// A TIFF file with the given pages, written by libtiff to a scratch file and read back.
inline Bytes tiff_of(const std::vector<TiffPage>& pages) {
    std::string path = (std::filesystem::temp_directory_path() / "qm-tiff-XXXXXX").string();
    // mkstemp replaces the X's in `path` and creates the file, which reserves a unique name;
    // libtiff then opens it by that name.
    const int fd = ::mkstemp(path.data());
    if (fd < 0) {
        std::abort();
    }
    ::close(fd);
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    for (const TiffPage& page : pages) {
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, page.width);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, page.height);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, page.channels);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, page.bits);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC,
                     page.channels >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG,
                     page.separate_planes ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, page.compression);
        // Puts the whole page, or each whole plane, into one strip.
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, page.height);
        if (page.channels == 4 || page.channels == 2) {
            // With two or four channels the last one is declared as alpha not multiplied into the
            // colour.
            const std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
            TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
        }
        // Bytes per row of interleaved samples: 3 pixels of 4 channels at 16 bits take 24.
        const tmsize_t row = static_cast<tmsize_t>(page.width) * page.channels * page.bits / 8;
        if (page.separate_planes) {
            const auto* samples = static_cast<const std::uint8_t*>(page.samples);
            std::vector<std::uint8_t> plane_row(page.width);
            // Finishes one plane before the next, so the scanlines go out in the order of the
            // strips.
            for (std::uint16_t plane = 0; plane < page.channels; ++plane) {
                for (std::uint32_t y = 0; y < page.height; ++y) {
                    for (std::uint32_t x = 0; x < page.width; ++x) {
                        plane_row[x] =
                            samples[(std::size_t{y} * page.width + x) * page.channels + plane];
                    }
                    TIFFWriteScanline(tif, plane_row.data(), y, plane);
                }
            }
            TIFFWriteDirectory(tif);
            continue;
        }
        for (std::uint32_t y = 0; y < page.height; ++y) {
            auto* line =
                const_cast<std::uint8_t*>(static_cast<const std::uint8_t*>(page.samples) + row * y);
            TIFFWriteScanline(tif, line, y, 0);
        }
        // Ends this page; the tags set next belong to a new one.
        TIFFWriteDirectory(tif);
    }
    // Closing flushes the file, so it must come before the read.
    TIFFClose(tif);
    Bytes out = read_bytes(path);
    std::filesystem::remove(path);
    return out;
}

inline Bytes tiff_of(const RgbaImage& image) {
    return tiff_of({TiffPage{image.width, image.height, 4, 8, image.pixels.data()}});
}

// Writes the lowest `bytes` bytes, lowest first: 0x0102 in two bytes becomes 02 01.
inline void put_le(Bytes& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

// A BMP written by hand. `header_size` 12 gives the old OS/2 core header, 40 the common one,
// 124 the V5 one; 32-bit pictures carry alpha (V5 with masks), 24-bit ones do not.
inline Bytes bmp_of(const RgbaImage& image, int bits, std::uint32_t header_size = 40,
                    bool top_down = false) {
    const std::uint32_t width = image.width;
    const std::uint32_t height = image.height;
    // BMP rows are padded to a multiple of 4 bytes: 3 pixels at 24 bits take 9 bytes and fill 12.
    const std::uint32_t row = ((width * static_cast<std::uint32_t>(bits) / 8) + 3) & ~3u;
    Bytes out{'B', 'M'};
    // Pixels start right after the 14-byte file header and the info header, so at 54 for the
    // 40-byte one and at 138 for V5.
    const std::uint32_t offset = 14 + header_size;
    put_le(out, offset + row * height, 4);
    put_le(out, 0, 4);
    put_le(out, offset, 4);
    put_le(out, header_size, 4);
    if (header_size == 12) {
        // The core header holds its sizes in 16 bits, so neither side may exceed 65535 here.
        put_le(out, width, 2);
        put_le(out, height, 2);
        put_le(out, 1, 2);
        put_le(out, static_cast<std::uint64_t>(bits), 2);
    } else {
        put_le(out, width, 4);
        put_le(out,
               top_down ? static_cast<std::uint32_t>(-static_cast<std::int32_t>(height)) : height,
               4);
        put_le(out, 1, 2);
        put_le(out, static_cast<std::uint64_t>(bits), 2);
        put_le(out, bits == 32 && header_size >= 56 ? 3 : 0, 4);  // BI_BITFIELDS or BI_RGB
        put_le(out, row * height, 4);
        put_le(out, 2835, 4);
        put_le(out, 2835, 4);
        put_le(out, 0, 4);
        put_le(out, 0, 4);
        if (header_size >= 56) {
            // Masks for red, green, blue and alpha, in that order. Read as a little-endian number,
            // a pixel stored as blue, green, red, alpha has red in bits 16 to 23, which matches
            // the first mask.
            put_le(out, 0x00FF0000, 4);
            put_le(out, 0x0000FF00, 4);
            put_le(out, 0x000000FF, 4);
            put_le(out, 0xFF000000, 4);
            // Fills the header with zeros up to its declared size, so that the pixels begin at
            // `offset`.
            out.resize(14 + header_size, 0);
        }
    }
    for (std::uint32_t r = 0; r < height; ++r) {
        // By default the last picture row is written first, as a positive height requires.
        const std::uint32_t y = top_down ? r : height - 1 - r;
        const std::size_t start = out.size();
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint8_t* p = &image.pixels[(std::size_t{y} * width + x) * 4];
            out.insert(out.end(), {p[2], p[1], p[0]});
            if (bits == 32) {
                out.push_back(p[3]);
            }
        }
        // Adds the row's zero padding; `start` marks where the row began.
        out.resize(start + row, 0);
    }
    return out;
}

}  // namespace qm::test
