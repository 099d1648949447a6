#pragma once

#include <string>
#include <string_view>

namespace qm::x11 {

// The X selection type STRING carries ISO Latin-1. These convert between it and UTF-8.

// Latin-1 bytes as UTF-8; every byte maps to the code point of the same value.
std::string latin1_to_utf8(std::string_view latin1);

// UTF-8 text as Latin-1: code points above U+00FF and ill-formed sequences become '?'.
std::string utf8_to_latin1(std::string_view utf8);

// True when every byte is below 0x80, so the text reads the same in UTF-8 and Latin-1.
bool is_ascii(std::string_view bytes);

}  // namespace qm::x11
