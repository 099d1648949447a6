// Writes the seed corpus of the image fuzz targets: small pictures in every accepted format and
// in the layouts each codec treats differently. Usage: make_fuzz_seeds <folder>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/image_samples.hpp"

namespace {

// Truncation lets a rerun into the same folder replace each seed without leaving the tail of a
// longer earlier one.
void save(const std::filesystem::path& folder, const std::string& name,
          const qm::test::Bytes& bytes) {
    std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    using namespace qm::test;
    const std::filesystem::path folder = argv[1];
    // Makes missing parent folders too, and accepts a folder that already exists.
    std::filesystem::create_directories(folder);

    const qm::RgbaImage picture = sample_rgba(12, 9);
    const qm::RgbaImage opaque = sample_rgba(12, 9, true);
    save(folder, "rgba.png", png_of(picture));
    // Eight files, layout-1x8.png to layout-4x16.png, one for each pairing of channel count and
    // sample depth.
    for (std::uint8_t channels = 1; channels <= 4; ++channels) {
        for (std::uint8_t bits : {8, 16}) {
            qm::DecodedImage image{6, 5, channels, bits, {}};
            // Counts bytes, not samples: 3 channels of 16 bits take 6 * 5 * 3 * 16 / 8 = 180. The
            // cast keeps the low eight bits of the product, so byte 9 is 261 - 256 = 5.
            for (std::size_t i = 0; i < 6u * 5 * channels * bits / 8; ++i) {
                image.samples.push_back(static_cast<std::uint8_t>(i * 29));
            }
            save(folder, "layout-" + std::to_string(channels) + "x" + std::to_string(bits) + ".png",
                 png_of(image));
        }
    }
    save(folder, "header-only.png", png_header_only(64, 64));

    // JPEG holds no alpha channel, so its seeds come from the opaque picture.
    save(folder, "baseline.jpg", jpeg_of(opaque, 80));
    save(folder, "progressive.jpg", jpeg_of(opaque, 80, TJFLAG_PROGRESSIVE));
    std::vector<std::uint8_t> grey(8 * 8, 77);
    save(folder, "grey.jpg", jpeg_of(grey.data(), 8, 8, TJPF_GRAY, TJSAMP_GRAY));
    // Four bytes a pixel, against one for the grey picture above: the buffer has to match the size
    // and pixel format passed with it.
    std::vector<std::uint8_t> cmyk(8 * 8 * 4, 200);
    save(folder, "cmyk.jpg", jpeg_of(cmyk.data(), 8, 8, TJPF_CMYK, TJSAMP_420));

    save(folder, "lossless.webp", webp_lossless_of(picture));
    save(folder, "lossy.webp", webp_lossy_rgb_of(opaque));

    save(folder, "rgba.tif", tiff_of(picture));
    // Six samples fill the 3 by 2 page and include both ends of the 16-bit range.
    const std::uint16_t grey16[6] = {0, 1000, 20000, 40000, 65535, 7};
    save(folder, "grey16-lzw.tif", tiff_of({TiffPage{3, 2, 1, 16, grey16, COMPRESSION_LZW}}));
    save(folder, "two-pages.tif",
         tiff_of({TiffPage{12, 9, 4, 8, picture.pixels.data()},
                  TiffPage{12, 9, 4, 8, opaque.pixels.data()}}));

    save(folder, "v5-32.bmp", bmp_of(picture, 32, 124));
    save(folder, "info-24.bmp", bmp_of(opaque, 24));
    save(folder, "core-24.bmp", bmp_of(opaque, 24, 12));
    save(folder, "top-down-24.bmp", bmp_of(opaque, 24, 40, true));
    return 0;
}
