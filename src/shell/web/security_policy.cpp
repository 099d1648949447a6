/*
 * Joins the policy's directives into one header value and adds the script digests on the way.
 */
#include "shell/web/security_policy.hpp"

namespace qm::shell {

std::string security_policy_text(std::span<const std::string> directives,
                                 const std::vector<std::string>& digests) {
    std::string text;
    for (const auto& directive : directives) {
        if (!text.empty()) {
            text += "; ";
        }
        text += directive;
        // The trailing space keeps "script-src-elem ..." from matching. Digests are appended as
        // they stand, before the next "; ", so they stay within this directive.
        if (directive.starts_with("script-src ")) {
            for (const auto& digest : digests) {
                text += ' ';
                text += digest;
            }
        }
    }
    return text;
}

}  // namespace qm::shell
