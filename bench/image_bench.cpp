// The image capture pipeline on a synthetic 3,840 x 2,160 screenshot: flat window areas,
// gradients and small text-like detail. Targets: a new picture stored (decode, key, two PNG files,
// row) within 400 ms, a repeated one (no file written) within 150 ms; the stage benchmarks give
// the split between decoding, hashing, resizing and encoding.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "image/image_codec.hpp"
#include "image/image_resize.hpp"
#include "runtime/block_on.hpp"
#include "runtime/runtime.hpp"
#include "store/history.hpp"
#include "store/image_capture.hpp"
#include "store/migrations.hpp"

namespace {

using qm::RgbaImage;

// One picture of this size takes 3840 * 2160 * 4 = 33,177,600 bytes as RGBA.
constexpr std::uint32_t screen_width = 3840;
constexpr std::uint32_t screen_height = 2160;

// Each pixel starts as desktop background and is overwritten by the one region it falls in, tested
// in the order top bar, window, image viewer. Nothing random goes in, so a variant gives the same
// bytes on each call.
RgbaImage screenshot(std::uint32_t variant = 0) {
    RgbaImage image{screen_width, screen_height,
                    std::vector<std::uint8_t>(std::size_t{screen_width} * screen_height * 4)};
    for (std::uint32_t y = 0; y < screen_height; ++y) {
        for (std::uint32_t x = 0; x < screen_width; ++x) {
            // Rows follow each other without padding, four bytes a pixel: x = 2, y = 1 starts at
            // (1 * 3840 + 2) * 4 = 15,368.
            std::uint8_t* p = &image.pixels[(std::size_t{y} * screen_width + x) * 4];
            std::uint8_t r = 236, g = 238, b = 241;  // desktop background
            if (y < 36) {                            // top bar: horizontal gradient
                // Multiplying before dividing keeps the integer gradient from collapsing to its
                // base value: red runs from 30 at x = 0 to 30 + 3839 * 60 / 3840 = 89 at the right
                // edge.
                r = static_cast<std::uint8_t>(30 + x * 60 / screen_width);
                g = static_cast<std::uint8_t>(34 + x * 50 / screen_width);
                b = static_cast<std::uint8_t>(48 + x * 40 / screen_width);
            } else if (x > 200 && x < 2600 && y > 120 && y < 1900) {  // a window
                r = g = b = 255;
                if (y < 170) {  // its title bar: vertical gradient
                    // Grey falls by one per row, from 249 at y = 121 to 201 at y = 169.
                    r = g = b = static_cast<std::uint8_t>(250 - (y - 120));
                } else if ((y - 170) % 28 < 16 && x > 260 && x < 2400) {
                    // lines of "text": small glyph-like blocks
                    const std::uint32_t cx = (x - 260) % 11;
                    // Text lines repeat every 28 rows, 16 with ink and 12 blank, so cy stays
                    // within 0 to 15 here.
                    const std::uint32_t cy = (y - 170) % 28;
                    // The first term blanks one block in five, like gaps between words; the second
                    // draws strokes in the first seven of every eleven columns. At x = 261, y =
                    // 170, cx is 1 and cy is 0; 23 * 7 + 6 * 13 = 239 leaves 4 when divided by 5,
                    // so the pixel is ink.
                    const bool ink = ((x / 11 * 7 + y / 28 * 13) % 5 != 0) &&
                                     (cx < 7 && ((cx + cy) % 3 == 0 || cy == 3 || cx == 1));
                    if (ink) {
                        r = g = b = 40;
                    }
                }
            } else if (x > 2700 && x < 3700 && y > 300 && y < 1300) {  // an image viewer
                // Red follows x and green follows y, each from 0 to 254 inside the viewer; blue
                // varies between 128 and 143 from pixel to pixel, which gives the smooth areas
                // fine detail.
                r = static_cast<std::uint8_t>((x - 2700) * 255 / 1000);
                g = static_cast<std::uint8_t>((y - 300) * 255 / 1000);
                b = static_cast<std::uint8_t>(128 + ((x ^ y) & 15));
            }
            p[0] = r;
            p[1] = g;
            p[2] = b;
            p[3] = 255;
        }
    }
    // A different picture for each variant: a small mark in the corner.
    for (std::uint32_t i = 0; i < 32; ++i) {
        // Red in the bottom row takes the low eight bits of the shifted variant: variant 5 gives
        // 5, 2, 1, then zeros.
        image.pixels[(std::size_t{screen_height - 1} * screen_width + i) * 4] =
            static_cast<std::uint8_t>(variant >> (i % 32));
        // Green in the row above holds one bit of the variant per pixel as 0 or 255, so all 32
        // bits are kept and no two variants give equal pixels.
        image.pixels[(std::size_t{screen_height - 2} * screen_width + i) * 4 + 1] =
            static_cast<std::uint8_t>(((variant >> i) & 1) * 255);
    }
    return image;
}

// Drawn on the first call and kept until the program ends, so callers may hold the reference.
const RgbaImage& shared_screenshot() {
    static const RgbaImage image = screenshot();
    return image;
}

const std::vector<std::uint8_t>& shared_png() {
    static const std::vector<std::uint8_t> png = qm::encode_png(shared_screenshot()).value();
    return png;
}

// A history in a scratch directory, kept small by its retention rule.
struct ScratchHistory {
    ScratchHistory() {
        std::string pattern = (std::filesystem::temp_directory_path() / "qm-bench-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so `dir` can be taken from `pattern` only
        // after this call.
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        dir = pattern;
        auto pool = qm::db::Pool::open(dir / "history.sqlite", true).value();
        // The scratch database starts out empty, so the migrations have to run before the
        // retention row is updated.
        if (!qm::migrate(*pool)) {
            std::abort();
        }
        (void)pool->acquire()->execute("UPDATE retention SET max_items = 4");
        history.pool = pool;
        // A plain pointer to the member below: the struct must stay at its address while the
        // history is in use.
        history.runtime = &runtime;
        history.images =
            std::make_shared<qm::ImageStore>(qm::ImageStore::open(dir / "history.images").value());
    }
    // Runs before the members are destroyed, so the files are unlinked while the history still
    // holds its pool. The error code overload keeps a failed removal from throwing out of the
    // destructor.
    ~ScratchHistory() {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    // Declared before `history` and so destroyed after it, which keeps the history's pointer to it
    // valid to the end.
    qm::rt::Runtime runtime{1, 2};
    std::filesystem::path dir;
    qm::History history;
};

void BM_InsertNewImage(benchmark::State& state) {
    ScratchHistory scratch;
    // Counts up with each iteration, so the twelve inserts get variants 1 to 12 and none repeats
    // an earlier picture.
    std::uint32_t variant = 1;
    for (auto _ : state) {
        // Drawing and encoding the source picture is kept out of the measured time.
        state.PauseTiming();
        std::vector<std::uint8_t> png = qm::encode_png(screenshot(variant++)).value();
        state.ResumeTiming();
        if (!qm::rt::block_on(qm::insert_image(scratch.history, std::move(png)))) {
            state.SkipWithError("insert failed");
        }
    }
}
BENCHMARK(BM_InsertNewImage)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(12);

void BM_InsertRepeatedImage(benchmark::State& state) {
    ScratchHistory scratch;
    // Stores the picture once outside the timing, so that the timed inserts meet one already in
    // the history.
    if (!qm::rt::block_on(qm::insert_image(scratch.history, shared_png()))) {
        state.SkipWithError("first insert failed");
    }
    for (auto _ : state) {
        if (!qm::rt::block_on(qm::insert_image(scratch.history, shared_png()))) {
            state.SkipWithError("insert failed");
        }
    }
}
BENCHMARK(BM_InsertRepeatedImage)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

void BM_Decode(benchmark::State& state) {
    for (auto _ : state) {
        auto decoded = qm::decode_with_limits(shared_png());
        benchmark::DoNotOptimize(decoded);
    }
}
BENCHMARK(BM_Decode)->Unit(benchmark::kMillisecond);

void BM_Hash(benchmark::State& state) {
    const RgbaImage& image = shared_screenshot();
    for (auto _ : state) {
        // The fingerprint is taken over the size and the raw pixels, so this stage includes no PNG
        // work.
        benchmark::DoNotOptimize(qm::image_fingerprint(image.width, image.height, image.pixels));
    }
}
BENCHMARK(BM_Hash)->Unit(benchmark::kMillisecond);

void BM_EncodeFullImage(benchmark::State& state) {
    for (auto _ : state) {
        auto png = qm::encode_png(shared_screenshot());
        benchmark::DoNotOptimize(png);
    }
    // Reads the size from the shared PNG of the same picture, after the timed loop.
    state.counters["png_bytes"] = static_cast<double>(shared_png().size());
}
BENCHMARK(BM_EncodeFullImage)->Unit(benchmark::kMillisecond);

void BM_ResizeThumbnail(benchmark::State& state) {
    const RgbaImage& image = shared_screenshot();
    const qm::DecodedImage decoded{image.width, image.height, 4, 8, image.pixels};
    const qm::ThumbnailSize size = qm::thumbnail_size(image.width, image.height);
    for (auto _ : state) {
        auto thumbnail = qm::resize_area(decoded, size.width, size.height);
        benchmark::DoNotOptimize(thumbnail);
    }
}
BENCHMARK(BM_ResizeThumbnail)->Unit(benchmark::kMillisecond);

void BM_EncodeThumbnail(benchmark::State& state) {
    const RgbaImage& image = shared_screenshot();
    const qm::DecodedImage decoded{image.width, image.height, 4, 8, image.pixels};
    const qm::ThumbnailSize size = qm::thumbnail_size(image.width, image.height);
    // Resized once ahead of the loop, so only the encoding of the small picture is timed.
    const qm::DecodedImage thumbnail = qm::resize_area(decoded, size.width, size.height);
    for (auto _ : state) {
        auto png = qm::encode_png(thumbnail);
        benchmark::DoNotOptimize(png);
    }
}
BENCHMARK(BM_EncodeThumbnail)->Unit(benchmark::kMicrosecond);

}  // namespace
