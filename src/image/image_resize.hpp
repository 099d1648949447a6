#pragma once

#include <cstdint>

#include "image/image_codec.hpp"

namespace qm {

inline constexpr std::uint32_t thumbnail_box_width = 224;
inline constexpr std::uint32_t thumbnail_box_height = 144;

struct ThumbnailSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    bool operator==(const ThumbnailSize&) const = default;
};

// The size that keeps the aspect ratio and fits the 224 x 144 box with at least one side touching
// it: each side times min(224 / w, 144 / h), rounded half away from zero, at least 1.
ThumbnailSize thumbnail_size(std::uint32_t width, std::uint32_t height);

// Resizes in the picture's own layout by area averaging: each output sample is the mean of the
// source samples under its footprint; where the footprint is smaller than one source pixel
// (enlarging), the neighbouring source pixels are blended linearly. Both sizes must be at least 1.
DecodedImage resize_area(const DecodedImage& image, std::uint32_t width, std::uint32_t height);

}  // namespace qm
