#pragma once

#include <span>
#include <string>
#include <string_view>

#include "shell/web/embedded_assets.hpp"
#include "shell/web/scheme_response.hpp"

namespace qm::shell {

// Serves one request of the page scheme ("app://localhost/<path>") from the embedded assets:
// the path is percent-decoded and stripped of one leading and one trailing "/" ("" means
// "index.html"); then the path, the path with ".html", the path followed by "/index.html" and
// finally "index.html" are looked up in turn. The file is decompressed and served with its content
// type; an HTML page carries the security policy `policy` (its directives in order), with the
// assets' script digests for that page. `encoded_path` is the request's raw path.
SchemeResponse serve_page(const EmbeddedAssets& assets, std::span<const std::string> policy,
                          std::string_view encoded_path);

// The content type of a file by the extension of its name.
std::string_view content_type_for(std::string_view path);

}  // namespace qm::shell
