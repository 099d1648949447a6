#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/image_codec.hpp"

namespace qm::test {

// Pictures just over the capture limits, as another program would copy them: a few pixels too
// many, and a side too long. The pasteboard still reads them; the store refuses them.
struct OverLimitPicture {
    const char* name;
    std::uint32_t width;
    std::uint32_t height;

    // One flat colour, as PNG bytes.
    std::string png() const {
        const RgbaImage flat{width, height,
                             std::vector<std::uint8_t>(std::size_t{width} * height * 4, 200)};
        const auto bytes = encode_png(flat);
        return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
    }
};

inline const OverLimitPicture over_limit_pictures[] = {
    {"4097 x 4096, over 16 megapixels", 4097, 4096},
    {"10000 x 10, a side over 8192", 10000, 10},
};

}  // namespace qm::test
