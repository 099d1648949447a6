// Fuzz target for the X11 text conversions between Latin-1 (the selection type STRING) and UTF-8,
// and for the check and repair of UTF-8 that every captured selection goes through (utf8::is_valid,
// utf8::lossy), held against an independent reading of UTF-8 (utf8_oracle.hpp). The input is taken
// both as Latin-1 and as UTF-8.
//
// Invariants: Latin-1 converts to the UTF-8 form of each byte's code point; UTF-8 converts to
// Latin-1 one byte per code point or ill-formed subpart, the code point's own value up to U+00FF
// and "?" for anything else; text is ASCII exactly when no byte is 0x80 or above. Text is valid
// UTF-8 exactly when it is well-formed, and its repair replaces each maximal subpart of an
// ill-formed sequence by U+FFFD and keeps everything else, appended after what the string held.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "utf8_oracle.hpp"
#include "util/utf8.hpp"
#include "x11/text_encoding.hpp"

namespace {

using namespace qm::fuzz;

void check(bool holds) {
    if (!holds) {
        std::abort();
    }
}

std::string expected_utf8(std::string_view latin1) {
    std::string out;
    for (const char c : latin1) {
        out += utf8_oracle::encode(static_cast<unsigned char>(c));
    }
    return out;
}

std::string expected_latin1(std::string_view utf8) {
    std::string out;
    utf8_oracle::read(utf8, [&](const utf8_oracle::Step& step) {
        const bool latin1 = step.code_point && *step.code_point <= 0xFF;
        out.push_back(latin1 ? static_cast<char>(*step.code_point) : '?');
    });
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qm::x11;
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    const std::string utf8 = latin1_to_utf8(input);
    check(utf8 == expected_utf8(input));
    check(utf8_to_latin1(utf8) == input);

    check(utf8_to_latin1(input) == expected_latin1(input));
    check(is_ascii(input) == std::ranges::none_of(input, [](char c) { return (c & 0x80) != 0; }));

    const std::string repaired = utf8_oracle::replaced(input);
    check(qm::utf8::is_valid(input) == utf8_oracle::well_formed(input));
    check(qm::utf8::lossy(input) == repaired);
    // After text of its own, which ends in a sequence cut short: the repair does not reach back.
    constexpr std::string_view before = "\xC3\xA9 \xE2\x82";
    std::string appended(before);
    qm::utf8::append_lossy(appended, input);
    check(appended == std::string(before) + repaired);
    return 0;
}
