// BMP through stb_image, built here for BMP alone; every allocation it makes is charged to the
// decode's memory budget, its output included.
#include "image/memory_budget.hpp"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_BMP
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
// The three macros must stand before the stb_image.h include, because the header compiles its
// implementation with whatever is defined at that point. They belong together: a block from
// budget_malloc or budget_realloc has to go back through budget_free.
#define STBI_MALLOC(size) ::qm::budget_malloc(size)
#define STBI_REALLOC(block, size) ::qm::budget_realloc(block, size)
#define STBI_FREE(block) ::qm::budget_free(block)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wshadow"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

#include <climits>
#include <cstring>
#include <memory>

#include "image/image_decoders.hpp"

namespace qm {

namespace {

// stbi_image_free ends in STBI_FREE, so the pixels return to the budget's allocator; the default
// deleter would use delete on a block that new did not make.
struct StbDeleter {
    void operator()(stbi_uc* pixels) const { stbi_image_free(pixels); }
};

// Reads from the highest byte down: the bytes 54, 4, 0, 0 give 4 * 256 + 54 = 1078. The range is
// not checked here, so the caller must know that at + size lies within the data.
std::uint32_t le(std::span<const std::uint8_t> bytes, std::size_t at, int size) {
    std::uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i) {
        value = (value << 8) | bytes[at + static_cast<std::size_t>(i)];
    }
    return value;
}

// stb_image reads past the end of the data as zeros; a file too short for the pixels its header
// declares is refused here instead. RLE data has no fixed size; stb_image does not read it anyway.
bool holds_declared_pixels(std::span<const std::uint8_t> bytes, std::uint32_t width,
                           std::uint32_t height) {
    // The furthest field read below is two bytes at offset 28, so 30 bytes make all the reads
    // valid.
    if (bytes.size() < 30) {
        return false;
    }
    const std::uint64_t offset = le(bytes, 10, 4);
    const std::uint32_t header_size = le(bytes, 14, 4);
    // The 12-byte header has 16-bit width and height, which puts the bit count at 24; the longer
    // headers have 32-bit ones, which moves it to 28.
    const std::uint32_t bits = header_size == 12 ? le(bytes, 24, 2) : le(bytes, 28, 2);
    // Rows are padded to a multiple of 4 bytes: 3 pixels of 24 bits are 72 bits, and (72 + 31) /
    // 32 * 4 gives 12 bytes.
    const std::uint64_t row = (std::uint64_t{width} * bits + 31) / 32 * 4;
    return bytes.size() >= offset + row * height;
}

// stb_image reports a top-down picture's height as the negative value stored in the file.
std::optional<ImageSize> info(std::span<const std::uint8_t> bytes, int* channels) {
    int width = 0;
    int height = 0;
    // INT_MIN is refused because its negation does not fit in an int; every other negative height
    // can be turned round below.
    if (stbi_info_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width, &height,
                              channels) != 1 ||
        width <= 0 || height == 0 || height == INT_MIN) {
        return std::nullopt;
    }
    return ImageSize{static_cast<std::uint32_t>(width),
                     static_cast<std::uint32_t>(height < 0 ? -height : height)};
}

}  // namespace

std::optional<ImageSize> probe_bmp(std::span<const std::uint8_t> bytes) {
    // stb_image takes the length as an int, so a longer input could not be passed on unchanged.
    if (bytes.size() > static_cast<std::size_t>(INT_MAX)) {
        return std::nullopt;
    }
    MemoryBudget budget(probe_allocation_limit);
    BudgetScope scope(budget);
    int channels = 0;
    return info(bytes, &channels);
}

std::optional<DecodedImage> decode_bmp(std::span<const std::uint8_t> bytes,
                                       const DecodeLimits& limits) {
    if (bytes.size() > static_cast<std::size_t>(INT_MAX)) {
        return std::nullopt;
    }
    // Order matters: the budget outlives the scope, and the pixels declared further down are
    // destroyed before both, so their release still happens inside the scope.
    MemoryBudget budget(limits.max_bytes);
    BudgetScope scope(budget);
    int channels = 0;
    const auto size = info(bytes, &channels);
    // Checked from the header before any pixel is decoded. The sides are bounded first, which
    // keeps the row arithmetic of holds_declared_pixels small.
    if (!size || size->width > limits.max_side || size->height > limits.max_side || channels < 1 ||
        channels > 4 || !holds_declared_pixels(bytes, size->width, size->height)) {
        return std::nullopt;
    }
    const std::uint64_t output_bytes =
        std::uint64_t{size->width} * size->height * static_cast<std::uint64_t>(channels);
    // Only the yes or no is used here; the working memory itself is held down by the budget above.
    if (!working_allowance(limits, output_bytes)) {
        return std::nullopt;
    }
    int width = 0;
    int height = 0;
    int loaded_channels = 0;
    std::unique_ptr<stbi_uc, StbDeleter> pixels(stbi_load_from_memory(
        bytes.data(), static_cast<int>(bytes.size()), &width, &height, &loaded_channels, 0));
    // The copy below takes its length from the probed size and channels, so a load that disagrees
    // with the probe must not reach it.
    if (!pixels || loaded_channels != channels ||
        static_cast<std::uint32_t>(width) != size->width ||
        static_cast<std::uint32_t>(height) != size->height) {
        return std::nullopt;
    }
    DecodedImage image;
    image.width = static_cast<std::uint32_t>(width);
    image.height = static_cast<std::uint32_t>(height);
    image.channels = static_cast<std::uint8_t>(channels);
    image.bits = 8;
    image.samples.assign(pixels.get(), pixels.get() + output_bytes);
    return image;
}

}  // namespace qm
