/*
 * Checks the image decoder, its limits, the conversion to 8-bit RGBA, the fingerprint and the PNG
 * encoder. Most inputs are built by the sample encoders; the rest are made by hand or patched byte
 * by byte to reach headers and chunks that those encoders do not produce. A refusal falls into one
 * of four messages, and the tables pin down which check answers first: encoded size, recognisable
 * header, pixel count, then side length, memory and the data itself. The helpers below turn a
 * decoding result into a plain string or picture, so that success and failure can be compared in
 * one line.
 */
#include "image/image_codec.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/image_samples.hpp"
#include "util/sha256.hpp"

namespace qm {
namespace {

using test::Bytes;

// Empty input gets this message too, as the first case of the refusal table shows.
constexpr std::string_view too_large = "Clipboard image exceeds the 64 MiB limit";
// Covers unknown formats as well as known ones whose header cannot be read.
constexpr std::string_view invalid = "Invalid image";
// The limit is 4,096 x 4,096 = 16,777,216 pixels, and that exact count is still accepted.
constexpr std::string_view too_many_pixels = "Clipboard image exceeds the 16 megapixel limit";
// Used once the header has been accepted: for a side that is too long, for too much memory, and
// for damaged or incomplete data.
constexpr std::string_view over_limits = "Image cannot be decoded within capture limits";

// Success becomes the text "decoded", so accepted and refused inputs fit the same comparison. Each
// refusal must also carry the code invalid_input, whichever message it has.
std::string message_of(const Bytes& bytes) {
    auto result = decode_with_limits(bytes);
    if (result) {
        return "decoded";
    }
    EXPECT_EQ(result.error().code, ErrorCode::invalid_input);
    return result.error().message;
}

// After a failed decode the empty picture lets the caller's comparison fail normally, instead of
// reading a result that is not there.
RgbaImage decode_rgba(const Bytes& bytes) {
    auto decoded = decode_with_limits(bytes);
    EXPECT_TRUE(decoded.has_value()) << (decoded ? "" : decoded.error().message);
    return decoded ? to_rgba(*decoded) : RgbaImage{};
}

// Growing pads with zeros after the original bytes, so the start of the file stays valid.
Bytes with_size(Bytes bytes, std::size_t size) {
    bytes.resize(size, 0);
    return bytes;
}

// The first chunk after IHDR has its length and type at bytes 33 to 40, so starting at 41 keeps
// that chunk recognisable and damages its data. The last 12 bytes, the IEND chunk, are kept as
// well.
Bytes corrupt_image_data(Bytes png) {
    // The IHDR chunk ends at byte 33; scramble everything after it but keep the file's length.
    for (std::size_t i = 41; i + 12 < png.size(); ++i) {
        // This changes every byte it touches: the difference is 30 times the old value plus 7,
        // which is odd and so cannot be zero modulo 256.
        png[i] = static_cast<std::uint8_t>(png[i] * 31 + 7);
    }
    return png;
}

// The count must not exceed the size, or the unsigned subtraction wraps around. For a PNG, 12
// removes the whole IEND chunk: length, type and checksum of four bytes each.
Bytes without_tail(Bytes bytes, std::size_t count) {
    bytes.resize(bytes.size() - count);
    return bytes;
}

// In a PNG the last byte belongs to the IEND checksum. The input must not be empty.
Bytes with_last_byte_flipped(Bytes bytes) {
    bytes.back() ^= 0xFF;
    return bytes;
}

// The expected text is a view, which is fine for the constants above because they last as long as
// the program.
struct MessageCase {
    std::string name;
    Bytes input;
    std::string_view expected;
};

TEST(DecodeWithLimits, EachRefusalHasItsMessage) {
    const Bytes small_png = test::png_of(test::sample_rgba(3, 2));
    // Each input is meant to trip one check. The 20-byte PNG ends after its width, before the
    // height. A header of 4,097 x 4,096 is 4,096 pixels over the limit, while 10,000 x 10 is just
    // 100,000 pixels and fails on its side length. The oversized file starts with a valid PNG, so
    // nothing but its length can refuse it.
    std::vector<MessageCase> cases{
        {"empty input", {}, too_large},
        {"one byte over 64 MiB", with_size(small_png, max_encoded_image_bytes + 1), too_large},
        {"text", Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}, invalid},
        {"GIF",
         Bytes{'G',  'I',  'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0,    0,    0, 0xFF, 0xFF,
               0xFF, 0x2C, 0,   0,   0,   0,   1, 0, 1, 0, 0,    2, 2, 0x44, 0x01, 0, 0x3B},
         invalid},
        {"PNG cut inside its header", Bytes(small_png.begin(), small_png.begin() + 20), invalid},
        {"PNG with a zero width", test::png_header_only(0, 10), invalid},
        {"JPEG signature only", Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0, 16}, invalid},
        {"RIFF that is not WebP", Bytes{'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E'},
         invalid},
        {"4,097 x 4,096 PNG header", test::png_header_only(4097, 4096), too_many_pixels},
        {"huge declared PNG", test::png_header_only(100'000, 100'000), too_many_pixels},
        {"10,000 x 10 PNG", test::png_of(test::flat_rgba(10'000, 10, {1, 2, 3, 255})), over_limits},
        {"valid header, corrupt data", corrupt_image_data(test::png_of(test::sample_rgba(64, 64))),
         over_limits},
        {"header only, no image data", test::png_header_only(16, 16), over_limits},
        {"PNG cut before its IEND chunk", without_tail(small_png, 12), over_limits},
        {"PNG cut inside its IEND chunk", without_tail(small_png, 3), over_limits},
        {"PNG whose IEND checksum is broken", with_last_byte_flipped(small_png), over_limits},
    };
    for (const MessageCase& c : cases) {
        EXPECT_EQ(message_of(c.input), c.expected) << c.name;
    }
}

TEST(DecodePasteboardImage, ReadsPicturesJustOverTheCaptureLimitsButNotFarBeyond) {
    struct Case {
        std::string name;
        Bytes input;
        std::string_view expected;
    };
    // The first two pictures are refused by decode_with_limits but accepted here. The ceiling is
    // twice the pixel limit: 8,192 x 4,097 is 33,562,624 pixels, one row of 8,192 above
    // 33,554,432. The byte limit and the demand for a complete file stay the same.
    const Case cases[] = {
        {"4,097 x 4,096 grey",
         test::png_of(DecodedImage{4097, 4096, 1, 8, std::vector<std::uint8_t>(4097 * 4096, 9)}),
         "decoded"},
        {"10,000 x 10", test::png_of(test::flat_rgba(10'000, 10, {1, 2, 3, 255})), "decoded"},
        {"twice 16 megapixels and a row", test::png_header_only(8192, 4097), too_many_pixels},
        {"huge declared PNG", test::png_header_only(100'000, 100'000), too_many_pixels},
        {"one byte over 64 MiB", Bytes(max_encoded_image_bytes + 1, 0x89), too_large},
        {"PNG cut before its IEND chunk", without_tail(test::png_of(test::sample_rgba(3, 2)), 12),
         over_limits},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decoded = decode_pasteboard_image(c.input);
        EXPECT_EQ(decoded ? std::string("decoded") : decoded.error().message, c.expected);
    }
}

TEST(DecodeWithLimits, InputOfExactly64MiBPassesTheSizeTest) {
    const RgbaImage picture = test::sample_rgba(5, 4);
    // Bytes after the end of a PNG are ignored, so the padded file still decodes.
    const Bytes padded = with_size(test::png_of(picture), max_encoded_image_bytes);
    // The size limit is inclusive; the refusal table uses one byte more.
    EXPECT_EQ(decode_rgba(padded), picture);
}

TEST(DecodeWithLimits, SixteenMegapixelsExactlyDecode) {
    // As RGBA this is 64 MiB of output, which still fits the memory allowance.
    const RgbaImage big = test::flat_rgba(4096, 4096, {10, 20, 30, 40});
    const auto decoded = decode_with_limits(test::png_of(big));
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->width, 4096u);
    EXPECT_EQ(decoded->height, 4096u);
    EXPECT_EQ(to_rgba(*decoded), big);
}

TEST(DecodeWithLimits, OutputOverTheAllowanceIsRefused) {
    // 4,096 x 4,096 at 16 bits per RGBA sample is 128 MiB of output, leaving no working memory.
    DecodedImage wide{4096, 4096, 4, 16, std::vector<std::uint8_t>(4096ull * 4096 * 8, 0)};
    EXPECT_EQ(message_of(test::png_of(wide)), over_limits);
    // The same side lengths in 8-bit RGB are well inside.
    DecodedImage narrow{2048, 2048, 4, 16, std::vector<std::uint8_t>(2048ull * 2048 * 8, 0)};
    // Here the samples are still 16-bit RGBA but the sides are 2,048: 2,048 x 2,048 x 8 bytes is
    // 32 MiB, a quarter of the refused output.
    EXPECT_EQ(message_of(test::png_of(narrow)), "decoded");
}

TEST(DecodeWithLimits, EveryFormatGivesThePixelsBack) {
    const RgbaImage picture = test::sample_rgba(13, 7);
    // A 24-bit BMP has no alpha, so its cases need a source that is opaque throughout.
    const RgbaImage opaque = test::sample_rgba(13, 7, true);
    // The expected picture is held by reference, so both sources must outlive the table.
    struct Case {
        std::string name;
        Bytes bytes;
        const RgbaImage& expected;
    };
    // The third argument of bmp_of is the header size in bytes: 124 for V5, 40 for the common
    // header and 12 for the core header. The top-down case has its rows in the opposite order and
    // must still give the same picture.
    std::vector<Case> cases{
        {"PNG", test::png_of(picture), picture},
        {"lossless WebP", test::webp_lossless_of(picture), picture},
        {"TIFF", test::tiff_of(picture), picture},
        {"BMP 32-bit V5 header", test::bmp_of(picture, 32, 124), picture},
        {"BMP 24-bit", test::bmp_of(opaque, 24), opaque},
        {"BMP 24-bit top-down", test::bmp_of(opaque, 24, 40, true), opaque},
        {"BMP 24-bit OS/2 core header", test::bmp_of(opaque, 24, 12), opaque},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decode_rgba(c.bytes), c.expected) << c.name;
    }
}

TEST(DecodeWithLimits, LossyFormatsDecodeCloseToTheSource) {
    // A single flat colour leaves no edges for the lossy encoders to blur, so a small tolerance
    // per byte is enough.
    const RgbaImage flat = test::flat_rgba(32, 16, {200, 100, 50, 255});
    for (const Bytes& bytes : {test::jpeg_of(flat), test::webp_lossy_rgb_of(flat)}) {
        const RgbaImage decoded = decode_rgba(bytes);
        // Checked first, because the loop indexes both buffers by the same position.
        ASSERT_EQ(decoded.pixels.size(), flat.pixels.size());
        for (std::size_t i = 0; i < flat.pixels.size(); ++i) {
            EXPECT_NEAR(decoded.pixels[i], flat.pixels[i], 4) << "byte " << i;
        }
    }
}

TEST(DecodeWithLimits, TheSamePictureInAnotherFormatHasTheSameKey) {
    const RgbaImage picture = test::sample_rgba(9, 11);
    // Hashes the decoded RGBA pixels, so the key depends on the picture and not on the container
    // it came in.
    const auto key_of = [](const Bytes& bytes) {
        const RgbaImage rgba = decode_rgba(bytes);
        return image_fingerprint(rgba.width, rgba.height, rgba.pixels);
    };
    const std::string key = key_of(test::png_of(picture));
    EXPECT_EQ(key, image_fingerprint(picture.width, picture.height, picture.pixels));
    EXPECT_EQ(key_of(test::tiff_of(picture)), key);
    EXPECT_EQ(key_of(test::webp_lossless_of(picture)), key);
    EXPECT_EQ(key_of(test::bmp_of(picture, 32, 124)), key);
}

TEST(DecodeWithLimits, PngLayoutsKeepTheirOwnSamples) {
    // Grey, 8-bit: one channel out, copied into red, green and blue.
    DecodedImage grey{3, 1, 1, 8, {0, 128, 255}};
    auto decoded = decode_with_limits(test::png_of(grey));
    ASSERT_TRUE(decoded);
    // The decoder keeps the single channel; the expansion to four happens in to_rgba.
    EXPECT_EQ(decoded->channels, 1);
    EXPECT_EQ(to_rgba(*decoded).pixels,
              (Bytes{0, 0, 0, 255, 128, 128, 128, 255, 255, 255, 255, 255}));

    // 16-bit RGBA: the samples stay 16-bit and scale to 0..255.
    std::vector<std::uint8_t> wide(2 * 4 * 2);
    const std::uint16_t values[8] = {0, 65535, 257, 32768, 65535, 0, 514, 65535};
    // The samples are copied in the machine's own byte order, which is how DecodedImage holds
    // 16-bit values.
    std::memcpy(wide.data(), values, sizeof values);
    decoded = decode_with_limits(test::png_of(DecodedImage{2, 1, 4, 16, wide}));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->bits, 16);
    // Scaling divides by 257, since 65535 / 255 = 257, and rounds: 257 gives 1, 514 gives 2, and
    // 32768 gives 127.5, which becomes 128.
    EXPECT_EQ(to_rgba(*decoded).pixels, (Bytes{0, 255, 1, 128, 255, 0, 2, 255}));
}

// A one-row, 8-bit PNG made by hand, so that chunks the encoder never writes (PLTE, tRNS) can be
// tested. The row's pixels are stored uncompressed in the zlib stream.
Bytes handmade_png(std::uint8_t colour_type, const Bytes& pixels, std::uint32_t width,
                   const std::vector<std::pair<std::string, Bytes>>& chunks) {
    Bytes out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes ihdr;
    test::put_be32(ihdr, width);
    test::put_be32(ihdr, 1);
    // Eight bits per sample and the colour type, then zero for compression, filter method and
    // interlacing.
    ihdr.insert(ihdr.end(), {8, colour_type, 0, 0, 0});
    test::append_png_chunk(out, "IHDR", ihdr);
    // The extra chunks go between IHDR and IDAT in the order given. PNG wants PLTE before tRNS and
    // both before the image data, so the caller has to list them that way.
    for (const auto& [type, data] : chunks) {
        // Copies the type into a terminated string; it must have at least four characters.
        char name[5] = {type[0], type[1], type[2], type[3], 0};
        test::append_png_chunk(out, name, data);
    }
    Bytes row{0};  // filter: none
    row.insert(row.end(), pixels.begin(), pixels.end());
    // A stored block has a 16-bit length, so the row with its filter byte may be at most 65,535
    // bytes.
    const auto size = static_cast<std::uint16_t>(row.size());
    // A two-byte zlib header, then a byte marking a final, uncompressed block, then the length and
    // its complement, low byte first. For a row of 3 bytes the last four are 03 00 FC FF.
    Bytes idat{0x78,
               0x01,
               0x01,
               static_cast<std::uint8_t>(size & 0xFF),
               static_cast<std::uint8_t>(size >> 8),
               static_cast<std::uint8_t>(~size & 0xFF),
               static_cast<std::uint8_t>((~size >> 8) & 0xFF)};
    idat.insert(idat.end(), row.begin(), row.end());
    // Adler-32 of the uncompressed row, filter byte included. For the row 0, 0, 1 the sums end at
    // a = 2 and b = 4, giving 0x00040002.
    std::uint32_t a = 1, b = 0;
    for (std::uint8_t v : row) {
        a = (a + v) % 65521;
        b = (b + a) % 65521;
    }
    // The checksum is stored high byte first, unlike the block length above.
    test::put_be32(idat, (b << 16) | a);
    test::append_png_chunk(out, "IDAT", idat);
    test::append_png_chunk(out, "IEND", Bytes{});
    return out;
}

TEST(DecodeWithLimits, PngTransparencyChunksBecomeAlpha) {
    // Palette: index 0 red and fully transparent, index 1 blue and opaque.
    const Bytes palette = handmade_png(3, Bytes{0, 1}, 2,
                                       {{"PLTE", Bytes{255, 0, 0, 0, 0, 255}}, {"tRNS", Bytes{0}}});
    // The tRNS chunk has one entry for two colours; a palette index without an entry is opaque.
    // The transparent pixel keeps its red.
    EXPECT_EQ(decode_rgba(palette).pixels, (Bytes{255, 0, 0, 0, 0, 0, 255, 255}));
    // Grey: the level 7 is the transparent one.
    const Bytes grey = handmade_png(0, Bytes{7, 9}, 2, {{"tRNS", Bytes{0, 7}}});
    // Outside palettes, tRNS holds two bytes per sample even at 8-bit depth, so the bytes 0, 7
    // mean level 7.
    EXPECT_EQ(decode_rgba(grey).pixels, (Bytes{7, 7, 7, 0, 9, 9, 9, 255}));
    // RGB: the colour (1, 2, 3) is the transparent one.
    const Bytes rgb =
        handmade_png(2, Bytes{1, 2, 3, 4, 5, 6}, 2, {{"tRNS", Bytes{0, 1, 0, 2, 0, 3}}});
    // All three samples have to match for a pixel to become transparent.
    EXPECT_EQ(decode_rgba(rgb).pixels, (Bytes{1, 2, 3, 0, 4, 5, 6, 255}));
}

TEST(DecodeWithLimits, JpegVariants) {
    const RgbaImage flat = test::flat_rgba(16, 16, {90, 90, 90, 255});
    std::vector<std::uint8_t> grey(16 * 16, 90);
    const Bytes grey_jpeg = test::jpeg_of(grey.data(), 16, 16, TJPF_GRAY, TJSAMP_GRAY);
    auto decoded = decode_with_limits(grey_jpeg);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->channels, 1);

    // CMYK (stored inverted, as Adobe writes it): no ink at all is white.
    std::vector<std::uint8_t> cmyk(16 * 16 * 4, 255);
    const Bytes cmyk_jpeg = test::jpeg_of(cmyk.data(), 16, 16, TJPF_CMYK, TJSAMP_444);
    const RgbaImage white = decode_rgba(cmyk_jpeg);
    ASSERT_EQ(white.pixels.size(), 16u * 16 * 4);
    for (std::uint8_t v : white.pixels) {
        // JPEG is lossy, so the white may be slightly off. The loop covers the alpha bytes too.
        EXPECT_GE(v, 250);
    }

    // A small progressive file passes, so the format itself is not refused; the next test shows
    // where its memory use is.
    const Bytes progressive = test::jpeg_of(flat, 90, TJFLAG_PROGRESSIVE);
    EXPECT_EQ(message_of(progressive), "decoded");
    Bytes truncated = test::jpeg_of(test::sample_rgba(64, 64, true));
    // Half the file still has a readable header, so the refusal comes from the missing data and
    // not from an unrecognised format.
    truncated.resize(truncated.size() / 2);
    EXPECT_EQ(message_of(truncated), over_limits);
    // Just 72,000 pixels, so the side of 9,000 is what gets it refused.
    const Bytes wide = test::jpeg_of(test::flat_rgba(9000, 8, {1, 1, 1, 255}));
    EXPECT_EQ(message_of(wide), over_limits);
}

TEST(DecodeWithLimits, ProgressiveJpegCoefficientsCountAgainstTheAllowance) {
    // 16 megapixels at 4:4:4 keep 96 MiB of coefficients besides the 48 MiB of RGB output.
    const RgbaImage flat = test::flat_rgba(4096, 4096, {30, 60, 90, 255});
    // Three components of two-byte coefficients make 4,096 x 4,096 x 3 x 2 bytes, the 96 MiB
    // above. Together with the output that is 144 MiB.
    EXPECT_EQ(message_of(test::jpeg_of(flat, 50, TJFLAG_PROGRESSIVE)), over_limits);
    // Decoded a few rows at a time, the same picture fits.
    EXPECT_EQ(message_of(test::jpeg_of(flat, 50)), "decoded");
}

TEST(DecodeWithLimits, TiffVariants) {
    // Only the first page of a multi-page file is taken.
    const RgbaImage first = test::sample_rgba(6, 5);
    // The second page differs in size and colour, so taking the wrong page could not go unnoticed.
    const RgbaImage second = test::flat_rgba(40, 30, {0, 0, 0, 255});
    const Bytes pages = test::tiff_of({test::TiffPage{6, 5, 4, 8, first.pixels.data()},
                                       test::TiffPage{40, 30, 4, 8, second.pixels.data()}});
    EXPECT_EQ(decode_rgba(pages), first);

    // 16-bit grey scales to 8 bits; LZW-compressed data decodes too.
    const std::uint16_t grey16[4] = {0, 65535, 32896, 257};
    const Bytes grey = test::tiff_of({test::TiffPage{4, 1, 1, 16, grey16, COMPRESSION_LZW}});
    // The same division by 257 as for PNG: 32896 gives 128 and 257 gives 1.
    EXPECT_EQ(decode_rgba(grey).pixels,
              (Bytes{0, 0, 0, 255, 255, 255, 255, 255, 128, 128, 128, 255, 1, 1, 1, 255}));

    // Separate planes go through libtiff's RGBA reader, which premultiplies alpha: the samples
    // come back straight, up to the rounding of that round trip.
    const RgbaImage translucent = test::sample_rgba(9, 7);
    test::TiffPage planar{9, 7, 4, 8, translucent.pixels.data()};
    // This flag is what sends the file down the other reading path; the samples themselves are the
    // same 8-bit RGBA.
    planar.separate_planes = true;
    const RgbaImage from_planes = decode_rgba(test::tiff_of({planar}));
    ASSERT_EQ(from_planes.pixels.size(), translucent.pixels.size());
    for (std::size_t i = 0; i < translucent.pixels.size(); ++i) {
        EXPECT_NEAR(from_planes.pixels[i], translucent.pixels[i], 3) << "byte " << i;
    }

    Bytes truncated = test::tiff_of(test::sample_rgba(64, 64));
    truncated.resize(truncated.size() / 3);
    // Any of the refusal messages will do here; what matters is that a third of a file does not
    // decode.
    EXPECT_NE(message_of(truncated), "decoded");
}

TEST(DecodeWithLimits, BmpWithHugeOrBrokenHeaders) {
    Bytes huge = test::bmp_of(test::flat_rgba(2, 2, {1, 2, 3, 255}), 24);
    // Declare 100,000 x 100,000 pixels over four pixels of data.
    for (int i = 0; i < 4; ++i) {
        // Width is at offset 18 and height at 22, four bytes each, low byte first: 100,000 is
        // written as A0 86 01 00.
        huge[18 + i] = static_cast<std::uint8_t>(100'000u >> (8 * i));
        huge[22 + i] = static_cast<std::uint8_t>(100'000u >> (8 * i));
    }
    EXPECT_EQ(message_of(huge), too_many_pixels);

    Bytes truncated = test::bmp_of(test::sample_rgba(40, 40, true), 24);
    // The headers survive, but little remains of the 40 rows of 120 bytes, 4,800 in all, that the
    // picture needs.
    truncated.resize(200);
    EXPECT_EQ(message_of(truncated), over_limits);

    Bytes odd_header = test::bmp_of(test::sample_rgba(4, 4, true), 24);
    // Offset 14 is the low byte of the header size, right after the 14-byte file header.
    odd_header[14] = 77;  // no BMP header is 77 bytes long
    EXPECT_EQ(message_of(odd_header), invalid);
}

// Sets the value of a SHORT or LONG entry of the first IFD of a little-endian TIFF.
void patch_tiff_tag(Bytes& tiff, std::uint16_t tag, std::uint32_t value) {
    // Bytes 4 to 7 give the offset of the first directory. The top byte is widened before the
    // shift, because shifting it by 24 as an int could reach the sign bit.
    const std::size_t ifd =
        tiff[4] | (tiff[5] << 8) | (tiff[6] << 16) | (std::size_t{tiff[7]} << 24);
    const std::size_t count = tiff[ifd] | (tiff[ifd + 1] << 8);
    for (std::size_t i = 0; i < count; ++i) {
        // The directory starts with a two-byte entry count, and each entry takes 12 bytes: tag 2,
        // type 2, count 4, value 4. The value is therefore at entry + 8.
        const std::size_t entry = ifd + 2 + 12 * i;
        if ((tiff[entry] | (tiff[entry + 1] << 8)) == tag) {
            for (int b = 0; b < 4; ++b) {
                tiff[entry + 8 + b] = static_cast<std::uint8_t>(value >> (8 * b));
            }
            // The value was written as four bytes, so the type has to say LONG even if the entry
            // was a SHORT before.
            tiff[entry + 2] = 4;  // LONG
            tiff[entry + 3] = 0;
            return;
        }
    }
    // Without this a missing tag would leave the file unchanged and the caller would test the
    // wrong thing.
    ADD_FAILURE() << "tag " << tag << " not found";
}

TEST(DecodeWithLimits, HugeDeclaredSizesInEveryFormatAreRefusedBeforeDecoding) {
    const RgbaImage tiny = test::flat_rgba(8, 8, {5, 6, 7, 255});

    Bytes jpeg = test::jpeg_of(tiny);
    // Looks for the baseline frame header, FF C0, after the two-byte start marker. Length and
    // precision take the three bytes behind the marker, so the height is at i + 5 and the width at
    // i + 7. The loop bound keeps i + 8 inside the file.
    for (std::size_t i = 2; i + 9 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
            jpeg[i + 5] = jpeg[i + 7] = 0xEA;  // 60,000 x 60,000
            jpeg[i + 6] = jpeg[i + 8] = 0x60;
            break;
        }
    }
    EXPECT_EQ(message_of(jpeg), too_many_pixels);

    Bytes tiff = test::tiff_of(tiny);
    // Tags 256 and 257 are the width and the height.
    patch_tiff_tag(tiff, 256, 60'000);
    patch_tiff_tag(tiff, 257, 60'000);
    EXPECT_EQ(message_of(tiff), too_many_pixels);

    // A lossless WebP header holds 14-bit sides: declare 16,384 x 16,384.
    Bytes webp = test::webp_lossless_of(tiny);
    // The 12-byte RIFF header and the 8-byte chunk header put the lossless signature byte at
    // offset 20, with the sides right behind it. The check makes sure the patch below hits them.
    ASSERT_EQ(webp[20], 0x2F);
    webp[21] = 0xFF;
    webp[22] = 0xFF;
    webp[23] = 0xFF;
    // Two sides of 14 bits fill three bytes and the low half of the fourth; the high half holds
    // other fields and is kept. Sides are stored less one, so all ones, 16,383, mean 16,384.
    webp[24] = static_cast<std::uint8_t>((webp[24] & 0xF0) | 0x0F);
    EXPECT_EQ(message_of(webp), too_many_pixels);
}

TEST(ImageFingerprint, HashesTheSizeLittleEndianThenThePixels) {
    const Bytes pixels{1, 2, 3, 4, 5, 6, 7, 8};
    // Both calls hash the same eight bytes as two pixels, side by side or stacked. Without the
    // size in the hash the keys would be equal.
    const std::string wide = image_fingerprint(2, 1, pixels);
    const std::string tall = image_fingerprint(1, 2, pixels);
    // The length 8 is given explicitly, because the literal contains zero bytes and would
    // otherwise end at the first one.
    EXPECT_EQ(wide, sha256_hex(std::string("\x02\0\0\0\x01\0\0\0", 8) +
                               std::string(pixels.begin(), pixels.end())));
    EXPECT_EQ(tall, sha256_hex(std::string("\x01\0\0\0\x02\0\0\0", 8) +
                               std::string(pixels.begin(), pixels.end())));
    EXPECT_NE(wide, tall);
    EXPECT_EQ(wide.size(), 64u);
}

// The chunk types of a PNG file, in order.
std::vector<std::string> chunk_types(const Bytes& png) {
    std::vector<std::string> types;
    // Starts behind the 8-byte signature and goes on while a whole length and type remain to be
    // read.
    for (std::size_t pos = 8; pos + 8 <= png.size();) {
        const std::uint32_t length = (std::uint32_t{png[pos]} << 24) | (png[pos + 1] << 16) |
                                     (png[pos + 2] << 8) | png[pos + 3];
        types.emplace_back(png.begin() + static_cast<std::ptrdiff_t>(pos + 4),
                           png.begin() + static_cast<std::ptrdiff_t>(pos + 8));
        // Length, type and checksum add 12 bytes to the data. IHDR at 8 with 13 bytes of data
        // leads to the next chunk at 33.
        pos += 12 + length;
    }
    return types;
}

TEST(EncodePng, RoundTripsEveryLayoutWithoutMetadata) {
    const RgbaImage rgba = test::sample_rgba(17, 9);
    const Bytes png = test::png_of(rgba);
    ASSERT_FALSE(chunk_types(png).empty());
    EXPECT_EQ(chunk_types(png).front(), "IHDR");
    EXPECT_EQ(chunk_types(png).back(), "IEND");
    // Any other chunk type would be metadata or colour information added by the encoder.
    for (const std::string& type : chunk_types(png)) {
        EXPECT_TRUE(type == "IHDR" || type == "IDAT" || type == "IEND") << type;
    }
    // Signature, chunk length and type take 16 bytes, width and height 8 more, so the depth is at
    // offset 24 and the colour type right after it.
    EXPECT_EQ(png[24], 8);  // bit depth
    EXPECT_EQ(png[25], 6);  // colour type RGBA
    EXPECT_EQ(decode_rgba(png), rgba);

    for (std::uint8_t channels = 1; channels <= 4; ++channels) {
        for (std::uint8_t bits : {8, 16}) {
            DecodedImage image{5, 3, channels, bits, {}};
            // At most 5 x 3 x 4 x 2 = 120 bytes. Multiples of an odd number repeat modulo 256 only
            // after 256 steps, so no two bytes of a picture are equal and a swapped sample shows
            // up.
            for (std::size_t i = 0; i < 5u * 3 * channels * bits / 8; ++i) {
                image.samples.push_back(static_cast<std::uint8_t>(i * 37));
            }
            const auto decoded = decode_with_limits(test::png_of(image));
            ASSERT_TRUE(decoded);
            // Both sides go through to_rgba, so this compares the visible pixels. The casts print
            // the counts as numbers instead of characters.
            EXPECT_EQ(to_rgba(*decoded), to_rgba(image)) << int(channels) << " x " << int(bits);
        }
    }
}

TEST(EncodePng, RefusesAnInconsistentPicture) {
    // Four RGBA pixels need 16 bytes, and this buffer is one short.
    EXPECT_FALSE(encode_png(RgbaImage{2, 2, Bytes(15, 0)}));
    EXPECT_FALSE(encode_png(RgbaImage{0, 0, {}}));
    // Six bytes would fit three 16-bit samples, so the buffer is not too small and the depth of 12
    // is what must be refused.
    EXPECT_FALSE(encode_png(DecodedImage{1, 1, 3, 12, Bytes(6, 0)}));
}

}  // namespace
}  // namespace qm
