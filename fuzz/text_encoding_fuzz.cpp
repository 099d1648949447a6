// Fuzz target for the X11 text conversions between Latin-1 (the selection type STRING) and UTF-8.
// The input is taken both as Latin-1 and as UTF-8.
//
// Invariants: Latin-1 converts to valid UTF-8 that converts back exactly; UTF-8 that holds only
// code points up to U+00FF converts to Latin-1 and back exactly, any other text to Latin-1 of at
// most its length; ASCII is the same in both.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "util/utf8.hpp"
#include "x11/text_encoding.hpp"

namespace {

void check(bool holds) {
    if (!holds) {
        std::abort();
    }
}

// Whether `text` is valid UTF-8 of code points up to U+00FF only.
bool latin1_range(std::string_view text) {
    if (!qm::utf8::is_valid(text)) {
        return false;
    }
    // Lead bytes from 0xC4 on start the code points from U+0100 on.
    return std::ranges::none_of(text, [](char c) { return static_cast<unsigned char>(c) >= 0xC4; });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qm::x11;
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    const std::string utf8 = latin1_to_utf8(input);
    check(qm::utf8::is_valid(utf8));
    check(utf8_to_latin1(utf8) == input);

    const std::string latin1 = utf8_to_latin1(input);
    check(latin1.size() <= input.size());
    if (latin1_range(input)) {
        check(latin1_to_utf8(latin1) == input);
    }
    if (is_ascii(input)) {
        check(utf8 == input && latin1 == input);
    }
    return 0;
}
