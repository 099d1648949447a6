#pragma once

#include <string_view>

#include "shell/app_context.hpp"
#include "shell/scheme_response.hpp"

namespace qm::shell {

// Serves one request of the page scheme ("app://localhost/<path>") from the embedded assets:
// the path is percent-decoded and stripped of one leading and one trailing "/" ("" means
// "index.html"); then the path, the path with ".html", the path followed by "/index.html" and
// finally "index.html" are looked up in turn. The file is decompressed and served with its content
// type; an HTML page carries the security policy. `encoded_path` is the request's raw path.
SchemeResponse serve_page(const AppContext& context, std::string_view encoded_path);

// The content type of a file by the extension of its name.
std::string_view content_type_for(std::string_view path);

}  // namespace qm::shell
