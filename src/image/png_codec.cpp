#include <spng.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "image/image_decoders.hpp"
#include "image/memory_budget.hpp"
#include "image/png_encoder.hpp"

namespace qm {

namespace {

struct ContextDeleter {
    void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using Context = std::unique_ptr<spng_ctx, ContextDeleter>;

spng_alloc budget_allocator() {
    spng_alloc alloc{};
    alloc.malloc_fn = [](std::size_t size) { return budget_malloc(size); };
    alloc.realloc_fn = [](void* block, std::size_t size) { return budget_realloc(block, size); };
    alloc.calloc_fn = [](std::size_t count, std::size_t size) {
        return budget_calloc(count, size);
    };
    alloc.free_fn = [](void* block) { budget_free(block); };
    return alloc;
}

// A decoder whose every allocation is charged to `budget`; the caller keeps the budget in scope.
Context new_decoder(std::span<const std::uint8_t> bytes) {
    spng_alloc alloc = budget_allocator();
    Context ctx(spng_ctx_new2(&alloc, 0));
    if (!ctx || spng_set_png_buffer(ctx.get(), bytes.data(), bytes.size()) != 0) {
        return nullptr;
    }
    return ctx;
}

struct OutputLayout {
    int format;
    std::uint8_t channels;
    std::uint8_t bits;
};

// The smallest of libspng's output layouts that keeps the picture: grey stays grey, 16-bit samples
// stay 16-bit, and transparency from a tRNS chunk becomes an alpha channel.
OutputLayout layout_for(const spng_ihdr& ihdr, bool has_trns) {
    const bool wide = ihdr.bit_depth == 16;
    switch (ihdr.color_type) {
        case SPNG_COLOR_TYPE_GRAYSCALE:
            if (wide) {
                return {SPNG_FMT_GA16, 2, 16};
            }
            return has_trns ? OutputLayout{SPNG_FMT_GA8, 2, 8} : OutputLayout{SPNG_FMT_G8, 1, 8};
        case SPNG_COLOR_TYPE_TRUECOLOR:
        case SPNG_COLOR_TYPE_INDEXED:
            if (wide) {
                return {SPNG_FMT_RGBA16, 4, 16};
            }
            return has_trns ? OutputLayout{SPNG_FMT_RGBA8, 4, 8}
                            : OutputLayout{SPNG_FMT_RGB8, 3, 8};
        default:  // grey with alpha, RGBA
            return wide ? OutputLayout{SPNG_FMT_RGBA16, 4, 16} : OutputLayout{SPNG_FMT_RGBA8, 4, 8};
    }
}

// Whether the chunks after the signature run into a whole IEND chunk, its checksum included.
// libspng reads the IEND chunk but accepts a stream that ends inside its checksum.
bool ends_with_whole_iend(std::span<const std::uint8_t> bytes) {
    constexpr std::size_t signature_bytes = 8;
    constexpr std::size_t chunk_overhead = 12;  // length, type and checksum
    constexpr std::array<std::uint8_t, 8> iend_tail = {'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    std::size_t offset = signature_bytes;
    while (bytes.size() - offset >= chunk_overhead) {
        const std::size_t length = std::size_t{bytes[offset]} << 24 |
                                   std::size_t{bytes[offset + 1]} << 16 |
                                   std::size_t{bytes[offset + 2]} << 8 | bytes[offset + 3];
        if (length == 0 &&
            std::equal(iend_tail.begin(), iend_tail.end(), bytes.begin() + offset + 4)) {
            return true;
        }
        if (length > bytes.size() - offset - chunk_overhead) {
            return false;
        }
        offset += chunk_overhead + length;
    }
    return false;
}

}  // namespace

std::optional<ImageSize> probe_png(std::span<const std::uint8_t> bytes) {
    MemoryBudget budget(probe_allocation_limit);
    BudgetScope scope(budget);
    Context ctx = new_decoder(bytes);
    spng_ihdr ihdr{};
    if (!ctx || spng_get_ihdr(ctx.get(), &ihdr) != 0) {
        return std::nullopt;
    }
    return ImageSize{ihdr.width, ihdr.height};
}

std::optional<DecodedImage> decode_png(std::span<const std::uint8_t> bytes,
                                       const DecodeLimits& limits) {
    MemoryBudget budget(limits.max_bytes);
    BudgetScope scope(budget);
    Context ctx = new_decoder(bytes);
    if (!ctx || spng_set_image_limits(ctx.get(), limits.max_side, limits.max_side) != 0) {
        return std::nullopt;
    }
    spng_ihdr ihdr{};
    if (spng_get_ihdr(ctx.get(), &ihdr) != 0) {
        return std::nullopt;
    }
    // Ancillary chunks up to the image data are read (and charged) here.
    spng_trns trns{};
    const int trns_result = spng_get_trns(ctx.get(), &trns);
    if (trns_result != 0 && trns_result != SPNG_ECHUNKAVAIL) {
        return std::nullopt;
    }
    const OutputLayout layout = layout_for(ihdr, trns_result == 0);
    std::size_t output_bytes = 0;
    if (spng_decoded_image_size(ctx.get(), layout.format, &output_bytes) != 0) {
        return std::nullopt;
    }
    const auto allowance = working_allowance(limits, output_bytes);
    if (!allowance || !budget.set_limit(*allowance) ||
        spng_set_chunk_limits(ctx.get(), *allowance, *allowance) != 0) {
        return std::nullopt;
    }

    DecodedImage image;
    image.width = ihdr.width;
    image.height = ihdr.height;
    image.channels = layout.channels;
    image.bits = layout.bits;
    image.samples.resize(output_bytes);
    const int flags = layout.channels == 2 || layout.channels == 4 ? SPNG_DECODE_TRNS : 0;
    if (spng_decode_image(ctx.get(), image.samples.data(), image.samples.size(), layout.format,
                          flags) != 0) {
        return std::nullopt;
    }
    // The stream must go on to its IEND chunk with intact checksums: a file cut after its image
    // data is as truncated as one cut inside it.
    if (spng_decode_chunks(ctx.get()) != 0 || !ends_with_whole_iend(bytes)) {
        return std::nullopt;
    }
    return image;
}

namespace {

int write_to_sink(spng_ctx*, void* user, void* data, std::size_t length) {
    const auto& sink = *static_cast<const PngSink*>(user);
    return sink({static_cast<const std::uint8_t*>(data), length}) ? 0 : SPNG_IO_ERROR;
}

std::uint8_t colour_type(std::uint8_t channels) {
    switch (channels) {
        case 1:
            return SPNG_COLOR_TYPE_GRAYSCALE;
        case 2:
            return SPNG_COLOR_TYPE_GRAYSCALE_ALPHA;
        case 3:
            return SPNG_COLOR_TYPE_TRUECOLOR;
        default:
            return SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
    }
}

}  // namespace

ImageView view_of(const DecodedImage& image) {
    return {image.width, image.height, image.channels, image.bits, image.samples};
}

ImageView view_of(const RgbaImage& image) {
    return {image.width, image.height, 4, 8, image.pixels};
}

namespace {

std::uint8_t magnitude(std::uint8_t difference) {
    const auto negated = static_cast<std::uint8_t>(-difference);
    return difference < negated ? difference : negated;
}

// The filter for one row by the usual heuristic: the smallest sum of the filtered bytes read as
// signed values. All five sums come from one pass written without branches, so the compiler
// vectorises it; libspng's own per-row choice filters the row five times and is several times
// slower on large pictures.
__attribute__((optimize("O3"))) int choose_filter(const std::uint8_t* row,
                                                  const std::uint8_t* previous, std::size_t length,
                                                  std::size_t pixel_bytes) {
    std::uint64_t sums[5] = {0, 0, 0, 0, 0};
    const std::size_t lead = std::min(pixel_bytes, length);
    for (std::size_t i = 0; i < lead; ++i) {
        const std::uint8_t x = row[i];
        const std::uint8_t b = previous[i];
        sums[0] += magnitude(x);
        sums[1] += magnitude(x);
        sums[2] += magnitude(static_cast<std::uint8_t>(x - b));
        sums[3] += magnitude(static_cast<std::uint8_t>(x - (b >> 1)));
        sums[4] += magnitude(static_cast<std::uint8_t>(x - b));
    }
    constexpr std::size_t block = 4096;  // keeps the 32-bit partial sums from overflowing
    for (std::size_t start = lead; start < length; start += block) {
        const std::size_t end = std::min(start + block, length);
        std::uint32_t none = 0, sub = 0, up = 0, average = 0, paeth = 0;
        for (std::size_t i = start; i < end; ++i) {
            const std::uint8_t x = row[i];
            const std::uint8_t a = row[i - pixel_bytes];
            const std::uint8_t b = previous[i];
            const std::uint8_t c = previous[i - pixel_bytes];
            none += magnitude(x);
            sub += magnitude(static_cast<std::uint8_t>(x - a));
            up += magnitude(static_cast<std::uint8_t>(x - b));
            const auto mean = static_cast<std::uint8_t>((a & b) + ((a ^ b) >> 1));
            average += magnitude(static_cast<std::uint8_t>(x - mean));
            auto pa = static_cast<std::int16_t>(b - c);
            auto pb = static_cast<std::int16_t>(a - c);
            auto pc = static_cast<std::int16_t>(pa + pb);
            pa = static_cast<std::int16_t>(pa < 0 ? -pa : pa);
            pb = static_cast<std::int16_t>(pb < 0 ? -pb : pb);
            pc = static_cast<std::int16_t>(pc < 0 ? -pc : pc);
            const std::uint8_t predictor = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
            paeth += magnitude(static_cast<std::uint8_t>(x - predictor));
        }
        sums[0] += none;
        sums[1] += sub;
        sums[2] += up;
        sums[3] += average;
        sums[4] += paeth;
    }
    int best = 0;
    for (int filter = 1; filter < 5; ++filter) {
        if (sums[filter] < sums[best]) {
            best = filter;
        }
    }
    return best;
}

}  // namespace

bool encode_png_to(const ImageView& image, const PngSink& sink) {
    if (image.width == 0 || image.height == 0 || image.channels < 1 || image.channels > 4 ||
        (image.bits != 8 && image.bits != 16)) {
        return false;
    }
    const std::size_t pixel_bytes = std::size_t{image.channels} * (image.bits / 8u);
    const std::size_t row_bytes = std::size_t{image.width} * pixel_bytes;
    if (image.samples.size() != row_bytes * image.height) {
        return false;
    }
    Context ctx(spng_ctx_new(SPNG_CTX_ENCODER));
    if (!ctx) {
        return false;
    }
    spng_ihdr ihdr{};
    ihdr.width = image.width;
    ihdr.height = image.height;
    ihdr.bit_depth = image.bits;
    ihdr.color_type = colour_type(image.channels);
    auto* user = const_cast<PngSink*>(&sink);
    if (spng_set_png_stream(ctx.get(), write_to_sink, user) != 0 ||
        spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, 1) != 0 ||
        spng_set_ihdr(ctx.get(), &ihdr) != 0 ||
        spng_encode_image(ctx.get(), nullptr, 0, SPNG_FMT_PNG,
                          SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE) != 0) {
        return false;
    }
    // Each row goes out with the filter chosen for it. (For 16-bit samples the choice is made on
    // the bytes in memory order; it only steers compression.)
    const std::vector<std::uint8_t> blank(row_bytes, 0);
    const std::uint8_t* previous = blank.data();
    for (std::uint32_t y = 0; y < image.height; ++y) {
        const std::uint8_t* row = image.samples.data() + std::size_t{y} * row_bytes;
        const int filter = choose_filter(row, previous, row_bytes, pixel_bytes);
        if (spng_set_option(ctx.get(), SPNG_FILTER_CHOICE, SPNG_FILTER_CHOICE_NONE << filter) !=
            0) {
            return false;
        }
        const int result = spng_encode_row(ctx.get(), row, row_bytes);
        if (result != 0 && !(result == SPNG_EOI && y + 1 == image.height)) {
            return false;
        }
        previous = row;
    }
    return true;
}

}  // namespace qm
