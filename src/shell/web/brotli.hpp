#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace qm::shell {

// The bytes that `compressed` (one complete Brotli stream) decodes to; fails on a damaged or
// truncated stream.
std::expected<std::string, std::string> brotli_decompress(std::span<const std::uint8_t> compressed);

}  // namespace qm::shell
