#pragma once

#include <chrono>
#include <cstdint>

namespace qm {

// Unix time in milliseconds from the wall clock (UTC): whole seconds times 1,000 plus the
// sub-second part truncated to whole milliseconds.
inline std::int64_t now_millis() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::floor<std::chrono::milliseconds>(since_epoch).count();
}

}  // namespace qm
