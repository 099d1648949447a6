/*
 * Checks the arithmetic behind thumbnails with small inputs whose results can be worked out by
 * hand. thumbnail_size() picks the target dimensions, and resize_area() then produces the samples,
 * averaging along an axis that shrinks and interpolating along one that grows.
 */
#include "image/image_resize.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace qm {
namespace {

TEST(ThumbnailSize, FitsTheBoxKeepingTheAspectRatio) {
    struct Case {
        std::uint32_t width, height;
        ThumbnailSize expected;
    };
    // The smaller of 224/width and 144/height scales both sides: 1000 x 100 gives 224 x 22.4,
    // rounded to 22. A side that would round to 0 becomes 1.
    const Case cases[] = {
        {10, 10, {144, 144}},     {1920, 1080, {224, 126}}, {1000, 100, {224, 22}},
        {100, 1000, {14, 144}},   {7, 5, {202, 144}},       {224, 144, {224, 144}},
        {1, 8192, {1, 144}},      {8192, 1, {224, 1}},      {1, 1, {144, 144}},
        {8192, 8192, {144, 144}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(thumbnail_size(c.width, c.height), c.expected) << c.width << " x " << c.height;
    }
}

DecodedImage grey(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> samples) {
    return DecodedImage{width, height, 1, 8, std::move(samples)};
}

TEST(ResizeArea, ReducingAveragesTheFootprint) {
    // Whole 2 x 2 blocks.
    EXPECT_EQ(resize_area(grey(4, 2, {0, 100, 10, 30, 200, 40, 50, 70}), 2, 1).samples,
              (std::vector<std::uint8_t>{85, 40}));
    // A footprint of one and a half pixels: the shared pixel counts half in each.
    EXPECT_EQ(resize_area(grey(3, 1, {0, 90, 180}), 2, 1).samples,
              (std::vector<std::uint8_t>{30, 150}));
}

TEST(ResizeArea, EnlargingBlendsNeighboursLinearly) {
    // Output pixel centres fall at -0.25, 0.25, 0.75 and 1.25 in source pixels. The outer two are
    // held at the edge values; the inner two give 63.75 and 191.25, rounded.
    EXPECT_EQ(resize_area(grey(2, 1, {0, 255}), 4, 1).samples,
              (std::vector<std::uint8_t>{0, 64, 191, 255}));
    // One axis enlarged while the other is reduced.
    EXPECT_EQ(resize_area(grey(2, 2, {0, 255, 100, 155}), 4, 1).samples,
              (std::vector<std::uint8_t>{50, 89, 166, 205}));
}

TEST(ResizeArea, KeepsLayoutAndFlatColour) {
    std::vector<std::uint8_t> samples;
    for (int i = 0; i < 7 * 5; ++i) {
        // Different values in the two channels would reveal a swap or a mix between them.
        const std::uint16_t px[2] = {40000, 1234};
        samples.insert(samples.end(), reinterpret_cast<const std::uint8_t*>(px),
                       reinterpret_cast<const std::uint8_t*>(px) + 4);
    }
    const DecodedImage flat{7, 5, 2, 16, samples};
    // The first size enlarges both axes of the 7 x 5 picture and the second reduces both.
    for (const ThumbnailSize size : {ThumbnailSize{202, 144}, ThumbnailSize{3, 2}}) {
        SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
        const DecodedImage out = resize_area(flat, size.width, size.height);
        EXPECT_EQ(out.channels, 2);
        EXPECT_EQ(out.bits, 16);
        // Two 16-bit channels make 4 bytes a pixel; this must hold before the loop reads in steps
        // of 4.
        ASSERT_EQ(out.samples.size(), std::size_t{size.width} * size.height * 4);
        for (std::size_t i = 0; i < out.samples.size(); i += 4) {
            std::uint16_t px[2];
            std::memcpy(px, out.samples.data() + i, 4);
            ASSERT_EQ(px[0], 40000);
            ASSERT_EQ(px[1], 1234);
        }
    }
}

}  // namespace
}  // namespace qm
