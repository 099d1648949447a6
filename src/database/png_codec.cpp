/*
 * Reads and writes PNG pictures with libspng. Probing and decoding run under a MemoryBudget that
 * libspng's allocator callbacks charge, so the budget and its scope must exist before the context
 * and outlive it. Decoding settles the sample layout from the header and transparency first, and
 * checks sizes before it allocates the pixels. Encoding checks the view, then streams the file
 * piece by piece to the caller's sink.
 */
#include <spng.h>

#include <memory>

#include "database/image_decoders.hpp"
#include "database/memory_budget.hpp"
#include "database/png_encoder.hpp"

namespace qm {

namespace {

// Freeing a decoder goes back through the budget's free callback, so a decoder must be destroyed
// while its scope is still in force.
struct ContextDeleter {
    void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using Context = std::unique_ptr<spng_ctx, ContextDeleter>;

// The lambdas capture nothing, as libspng takes plain function pointers; the budget is therefore
// found through the current BudgetScope, not passed in.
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
    // libspng copies this table into the context, so a local is enough. The PNG bytes are not
    // copied: they must stay valid as long as the context is used.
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
            // libspng has no 16-bit layout without alpha, so wide grey becomes GA16 and wide
            // truecolour RGBA16 even when there is no tRNS chunk.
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

}  // namespace

std::optional<ImageSize> probe_png(std::span<const std::uint8_t> bytes) {
    // Declared in this order so that destruction runs backwards: context first, then scope, then
    // budget. Only the header is asked for; no pixels are decoded.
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
    // Set before the header is read, so a picture with a side above max_side already fails at that
    // read.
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
    // SPNG_ECHUNKAVAIL just means that the picture has no tRNS chunk; other nonzero results are
    // real failures.
    if (trns_result != 0 && trns_result != SPNG_ECHUNKAVAIL) {
        return std::nullopt;
    }
    const OutputLayout layout = layout_for(ihdr, trns_result == 0);
    std::size_t output_bytes = 0;
    // For example, 100 x 50 pixels take 15000 bytes as RGB8 and 20000 as GA16.
    if (spng_decoded_image_size(ctx.get(), layout.format, &output_bytes) != 0) {
        return std::nullopt;
    }
    // Until here the budget was the whole max_bytes. Now that the output size is known, the limit
    // is replaced by the working allowance, which also caps libspng's chunk size and chunk cache.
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
    // Layouts with alpha ask for tRNS to be applied. G8 and RGB8 are chosen only when there is no
    // such chunk, so they need no flag.
    const int flags = layout.channels == 2 || layout.channels == 4 ? SPNG_DECODE_TRNS : 0;
    if (spng_decode_image(ctx.get(), image.samples.data(), image.samples.size(), layout.format,
                          flags) != 0) {
        return std::nullopt;
    }
    return image;
}

namespace {

// A sink that returns false becomes an I/O error, which stops the encoding and makes encode_png_to
// return false; the sink keeps whatever it got before.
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
        // Means 4 here, since encode_png_to has already turned away counts outside 1 to 4.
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

bool encode_png_to(const ImageView& image, const PngSink& sink) {
    if (image.width == 0 || image.height == 0 || image.channels < 1 || image.channels > 4 ||
        (image.bits != 8 && image.bits != 16)) {
        return false;
    }
    // Widened to 64 bits before multiplying, so two 32-bit sides can't wrap. 100 x 50 with 4
    // channels of 16 bits gives 100 * 50 * 4 * 2 = 40000 bytes.
    const std::uint64_t expected =
        std::uint64_t{image.width} * image.height * image.channels * (image.bits / 8);
    if (image.samples.size() != expected) {
        return false;
    }
    // Uses libspng's default allocator, so encoding is not charged to a budget.
    Context ctx(spng_ctx_new(SPNG_CTX_ENCODER));
    if (!ctx) {
        return false;
    }
    spng_ihdr ihdr{};
    ihdr.width = image.width;
    ihdr.height = image.height;
    ihdr.bit_depth = image.bits;
    ihdr.color_type = colour_type(image.channels);
    // libspng takes a plain void pointer; write_to_sink restores the const. The context ends with
    // this function, so the sink need not outlive the call.
    auto* user = const_cast<PngSink*>(&sink);
    if (spng_set_png_stream(ctx.get(), write_to_sink, user) != 0 ||
        spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, 1) != 0 ||
        spng_set_option(ctx.get(), SPNG_FILTER_CHOICE, SPNG_FILTER_CHOICE_ALL) != 0 ||
        spng_set_ihdr(ctx.get(), &ihdr) != 0) {
        return false;
    }
    // SPNG_FMT_PNG means the samples already match the header's layout, with 16-bit values in host
    // byte order. Finalizing writes the closing chunk that completes the file.
    return spng_encode_image(ctx.get(), image.samples.data(), image.samples.size(), SPNG_FMT_PNG,
                             SPNG_ENCODE_FINALIZE) == 0;
}

}  // namespace qm
