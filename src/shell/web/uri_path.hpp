#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qm::shell {

// The path of `uri` when it is "<scheme>://<host>/…" exactly, without query and fragment and
// still percent-encoded ("/" at least); none for any other scheme or host.
std::optional<std::string_view> uri_path(std::string_view uri, std::string_view scheme,
                                         std::string_view host);

// Decodes %XX escapes; none when an escape is malformed.
std::optional<std::string> percent_decode(std::string_view text);

}  // namespace qm::shell
