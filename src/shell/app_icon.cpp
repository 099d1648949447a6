/*
 * Paints the icon from a fixed table of rounded rectangles in unit coordinates, so one table
 * serves all pixel sizes. Each pixel is probed at 16 points, and each point takes the colour of
 * the topmost shape that contains it. The share of points that hit a shape becomes the alpha,
 * which is what softens the edges. A size of zero gives an empty vector.
 */
#include "shell/app_icon.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace qm::shell {

namespace {

struct Color {
    float r, g, b;
};

// A rounded rectangle in unit coordinates (0..1 across the icon).
struct Shape {
    float left, top, right, bottom, radius;
    Color color;

    bool contains(float x, float y) const {
        // The nearest point of the rectangle shrunk by the radius; only near a corner do both
        // differences count. For the tile this inner part spans 0.24 to 0.76, so (0.05, 0.05)
        // gives 0.19² + 0.19² = 0.0722, above 0.04, and is cut off.
        const float cx = std::clamp(x, left + radius, right - radius);
        const float cy = std::clamp(y, top + radius, bottom - radius);
        const float dx = x - cx;
        const float dy = y - cy;
        return x >= left && x <= right && y >= top && y <= bottom &&
               dx * dx + dy * dy <= radius * radius;
    }
};

// Painted in order, later shapes over earlier ones.
constexpr std::array<Shape, 7> shapes = {{
    {0.04f, 0.04f, 0.96f, 0.96f, 0.20f, {0.16f, 0.40f, 0.52f}},  // tile
    {0.22f, 0.16f, 0.78f, 0.88f, 0.06f, {0.96f, 0.94f, 0.90f}},  // paper
    {0.36f, 0.10f, 0.64f, 0.24f, 0.04f, {0.13f, 0.16f, 0.20f}},  // clip
    {0.31f, 0.36f, 0.69f, 0.42f, 0.03f, {0.55f, 0.60f, 0.64f}},  // lines of text
    {0.31f, 0.50f, 0.69f, 0.56f, 0.03f, {0.55f, 0.60f, 0.64f}},
    {0.31f, 0.64f, 0.58f, 0.70f, 0.03f, {0.55f, 0.60f, 0.64f}},
    {0.58f, 0.62f, 0.76f, 0.84f, 0.03f, {0.93f, 0.55f, 0.20f}},  // quill mark
}};

}  // namespace

std::vector<std::uint8_t> draw_app_icon(std::uint32_t size) {
    std::vector<std::uint8_t> pixels(std::size_t{size} * size * 4, 0);
    constexpr int samples = 4;
    for (std::uint32_t y = 0; y < size; ++y) {
        for (std::uint32_t x = 0; x < size; ++x) {
            // Average premultiplied colour over a 4 × 4 grid of samples.
            float r = 0, g = 0, b = 0, a = 0;
            for (int sy = 0; sy < samples; ++sy) {
                for (int sx = 0; sx < samples; ++sx) {
                    const float ux = (static_cast<float>(x) + (sx + 0.5f) / samples) / size;
                    const float uy = (static_cast<float>(y) + (sy + 0.5f) / samples) / size;
                    // Backwards, because the last painted shape is on top; the break lets a sample
                    // count once.
                    for (auto it = shapes.rbegin(); it != shapes.rend(); ++it) {
                        if (it->contains(ux, uy)) {
                            r += it->color.r;
                            g += it->color.g;
                            b += it->color.b;
                            a += 1;
                            break;
                        }
                    }
                }
            }
            auto* out = &pixels[(std::size_t{y} * size + x) * 4];
            if (a > 0) {
                // Dividing by the hits, not by 16, keeps the colour straight. With 8 samples on
                // the paper alone, red is 7.68 / 8 * 255, rounded to 245, and alpha is 128.
                out[0] = static_cast<std::uint8_t>(std::lround(r / a * 255));
                out[1] = static_cast<std::uint8_t>(std::lround(g / a * 255));
                out[2] = static_cast<std::uint8_t>(std::lround(b / a * 255));
                out[3] = static_cast<std::uint8_t>(std::lround(a / (samples * samples) * 255));
            }
        }
    }
    return pixels;
}

}  // namespace qm::shell
