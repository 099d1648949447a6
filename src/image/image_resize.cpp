/*
 * Works out thumbnail sizes and resamples pictures one axis at a time. axis_weights lists, for
 * each output position, the source pixels that feed it and their shares. resize_samples applies
 * the column weights to every source row, keeps the result as floats, then applies the row weights
 * and rounds once at the end. resize_area prepares the output, turns away sizes the weights cannot
 * handle and picks the 8-bit or 16-bit version.
 */
#include "image/image_resize.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace qm {

ThumbnailSize thumbnail_size(std::uint32_t width, std::uint32_t height) {
    // Keeps the divisions below away from zero and still returns a usable size.
    if (width == 0 || height == 0) {
        return {1, 1};
    }
    // The smaller ratio makes both sides fit: 1,000 x 500 gives min(0.224, 0.288) = 0.224 and so
    // 224 x 112. The ratio may exceed 1, so a small picture is enlarged: 100 x 50 also becomes 224
    // x 112.
    const double ratio = std::min(static_cast<double>(thumbnail_box_width) / width,
                                  static_cast<double>(thumbnail_box_height) / height);
    const auto side = [ratio](std::uint32_t length, std::uint32_t box) {
        const double scaled = std::round(static_cast<double>(length) * ratio);
        // The lower bound matters for very long pictures: 10,000 x 10 has the ratio 0.0224, so its
        // height of 0.224 rounds to 0 and is raised to 1.
        return static_cast<std::uint32_t>(std::clamp(scaled, 1.0, static_cast<double>(box)));
    };
    return {side(width, thumbnail_box_width), side(height, thumbnail_box_height)};
}

namespace {

// The source pixels that make one output pixel along one axis, with their weights (summing to 1).
struct AxisWeights {
    std::vector<std::uint32_t> first;   // first source index of each output index
    std::vector<std::uint32_t> count;   // number of source indices
    // Needed because the number of weights can differ from one output index to the next.
    std::vector<std::uint32_t> offset;  // where its weights start in `weights`
    std::vector<float> weights;
};

// Both lengths must be at least 1, as source - 1 would wrap at zero; resize_area checks this
// first. Reducing 5 pixels to 2 has scale 2.5: output 0 takes pixels 0 to 2 with weights 0.4, 0.4,
// 0.2, and output 1 takes pixels 2 to 4 with 0.2, 0.4, 0.4.
AxisWeights axis_weights(std::uint32_t source, std::uint32_t target) {
    AxisWeights axis;
    axis.first.reserve(target);
    axis.count.reserve(target);
    axis.offset.reserve(target);
    const double scale = static_cast<double>(source) / target;
    for (std::uint32_t i = 0; i < target; ++i) {
        axis.offset.push_back(static_cast<std::uint32_t>(axis.weights.size()));
        if (scale >= 1.0) {
            // Reducing (or keeping): the footprint [lo, hi) covers whole and partial pixels.
            const double lo = i * scale;
            const double hi = std::min(static_cast<double>(source), (i + 1) * scale);
            const auto first = static_cast<std::uint32_t>(std::floor(lo));
            // ceil(hi) - 1 leaves out a pixel the footprint merely touches: hi = 4 ends at pixel
            // 3. The outer min keeps the index inside the source.
            const auto last = std::min(source - 1, static_cast<std::uint32_t>(std::ceil(hi)) - 1);
            double total = 0;
            const std::size_t start = axis.weights.size();
            for (std::uint32_t j = first; j <= last; ++j) {
                const double cover = std::min(hi, j + 1.0) - std::max(lo, static_cast<double>(j));
                // Cover is the overlap of the footprint with pixel j; rounding could push it
                // slightly below zero, which would give a negative weight.
                axis.weights.push_back(static_cast<float>(std::max(cover, 0.0)));
                total += std::max(cover, 0.0);
            }
            for (std::size_t k = start; k < axis.weights.size(); ++k) {
                // Dividing by the total actually gathered, not by scale, keeps the sum at 1, so a
                // flat area keeps its value.
                axis.weights[k] = static_cast<float>(axis.weights[k] / total);
            }
            axis.first.push_back(first);
            axis.count.push_back(last - first + 1);
        } else {
            // Enlarging: blend the two source pixels nearest to the footprint's centre.
            const double centre =
                std::clamp((i + 0.5) * scale - 0.5, 0.0, static_cast<double>(source - 1));
            // Enlarging 2 pixels to 4 gives centres 0, 0.25, 0.75 and 1 after clamping, so the
            // outer outputs copy a source pixel and the inner ones mix 0.75 with 0.25.
            const auto left = static_cast<std::uint32_t>(std::floor(centre));
            const auto right = std::min(left + 1, source - 1);
            const double fraction = centre - left;
            axis.first.push_back(left);
            // One weight is enough at the last source pixel, where there is no right neighbour,
            // and where the centre falls exactly on a pixel.
            if (right == left || fraction == 0.0) {
                axis.weights.push_back(1.0f);
                axis.count.push_back(1);
            } else {
                axis.weights.push_back(static_cast<float>(1.0 - fraction));
                axis.weights.push_back(static_cast<float>(fraction));
                axis.count.push_back(2);
            }
        }
    }
    return axis;
}

// Sample must match the bit depth of both pictures, and out.samples must already have its full
// size, because nothing is range-checked in here.
template <class Sample>
void resize_samples(const DecodedImage& image, DecodedImage& out) {
    const std::size_t channels = image.channels;
    const AxisWeights columns = axis_weights(image.width, out.width);
    const AxisWeights rows = axis_weights(image.height, out.height);
    const auto* source = reinterpret_cast<const Sample*>(image.samples.data());

    // Horizontal pass into floats: every source row, output columns.
    std::vector<float> horizontal(std::size_t{image.height} * out.width * channels);
    for (std::uint32_t y = 0; y < image.height; ++y) {
        const Sample* row = source + std::size_t{y} * image.width * channels;
        float* dst = horizontal.data() + std::size_t{y} * out.width * channels;
        for (std::uint32_t x = 0; x < out.width; ++x) {
            // One running sum for each channel, so a picture may have at most four.
            float sum[4] = {0, 0, 0, 0};
            const float* weights = columns.weights.data() + columns.offset[x];
            const Sample* px = row + std::size_t{columns.first[x]} * channels;
            for (std::uint32_t k = 0; k < columns.count[x]; ++k, px += channels) {
                for (std::size_t c = 0; c < channels; ++c) {
                    sum[c] += weights[k] * static_cast<float>(px[c]);
                }
            }
            std::memcpy(dst + x * channels, sum, channels * sizeof(float));
        }
    }

    // Vertical pass into the output samples.
    constexpr float top = sizeof(Sample) == 1 ? 255.0f : 65535.0f;
    auto* target = reinterpret_cast<Sample*>(out.samples.data());
    const std::size_t line = std::size_t{out.width} * channels;
    std::vector<float> sum(line);
    for (std::uint32_t y = 0; y < out.height; ++y) {
        // The line of sums is reused for every output row, so it must be cleared or rows would add
        // up.
        std::fill(sum.begin(), sum.end(), 0.0f);
        const float* weights = rows.weights.data() + rows.offset[y];
        for (std::uint32_t k = 0; k < rows.count[y]; ++k) {
            // Whole buffered rows are added, each times its weight, which walks memory in order
            // instead of jumping down columns.
            const float* src = horizontal.data() + std::size_t{rows.first[y] + k} * line;
            const float w = weights[k];
            for (std::size_t i = 0; i < line; ++i) {
                sum[i] += w * src[i];
            }
        }
        Sample* dst = target + std::size_t{y} * line;
        for (std::size_t i = 0; i < line; ++i) {
            // Adding 0.5 before the cast, which cuts off the fraction, rounds to nearest: 99.6
            // becomes 100.1 and then 100. The clamp is needed because a full 255 becomes 255.5,
            // and float error could carry it beyond the sample's range.
            dst[i] = static_cast<Sample>(std::clamp(sum[i] + 0.5f, 0.0f, top));
        }
    }
}

}  // namespace

DecodedImage resize_area(const DecodedImage& image, std::uint32_t width, std::uint32_t height) {
    DecodedImage out;
    out.width = width;
    out.height = height;
    out.channels = image.channels;
    out.bits = image.bits;
    const std::size_t sample_bytes = image.bits == 16 ? 2 : 1;
    // Sized before the checks, so the result has the requested dimensions even when the input is
    // refused; its samples are then all zero.
    out.samples.resize(std::size_t{width} * height * image.channels * sample_bytes);
    // Zero sides must stop here, before axis_weights, and too short a sample buffer before the
    // passes read from it.
    if (width == 0 || height == 0 || image.width == 0 || image.height == 0 ||
        image.samples.size() <
            std::size_t{image.width} * image.height * image.channels * sample_bytes) {
        return out;
    }
    if (sample_bytes == 2) {
        resize_samples<std::uint16_t>(image, out);
    } else {
        resize_samples<std::uint8_t>(image, out);
    }
    return out;
}

}  // namespace qm
