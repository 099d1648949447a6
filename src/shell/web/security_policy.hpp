#pragma once

#include <span>
#include <string>
#include <vector>

namespace qm::shell {

// The content-security policy as an HTML page is served with it: `directives` (each "name
// sources…", in order) joined with "; ", the script-src directive extended with `digests`.
std::string security_policy_text(std::span<const std::string> directives,
                                 const std::vector<std::string>& digests);

}  // namespace qm::shell
