#pragma once

#include <cstdint>
#include <vector>

namespace qm::shell {

// The program's icon at `size` × `size` pixels: 8-bit RGBA, straight alpha, rows from the top. A
// rounded clipboard board with a clip and three text lines, drawn with soft edges at every size.
std::vector<std::uint8_t> draw_app_icon(std::uint32_t size);

}  // namespace qm::shell
