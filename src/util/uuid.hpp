#pragma once

#include <string>
#include <string_view>

namespace qm::uuid {

// A new random (version 4) UUID in its hyphenated lower-case form, 36 characters.
std::string new_v4();

// Whether `text` is a UUID in one of the standard text forms: 32 hexadecimal digits; the
// hyphenated 8-4-4-4-12 form; that form in braces; or that form behind the "urn:uuid:" prefix
// (prefix letters in any case). Hexadecimal digits may be of either case.
bool is_valid(std::string_view text);

}  // namespace qm::uuid
