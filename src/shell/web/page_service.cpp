/*
 * Finds the embedded file for a page request and builds the whole response in memory. serve_page
 * decodes the path, lets resolve() pick the asset, decompresses it and names its type through
 * content_type_for; an HTML page also gets its policy header. Each step that fails ends the
 * request with a plain-text status: 400 for the path, 404 for the lookup, 500 for the
 * decompression.
 */
#include "shell/web/page_service.hpp"

#include <array>
#include <utility>

#include "shell/web/brotli.hpp"
#include "shell/web/security_policy.hpp"
#include "shell/web/uri_path.hpp"

namespace qm::shell {

namespace {

// Asset names begin with "/", so the stripped path gets one back. "/notes/" becomes "notes" and
// tries "/notes", "/notes.html", "/notes/index.html", then "/index.html". Null therefore means
// that even "/index.html" is absent.
const EmbeddedAsset* resolve(const EmbeddedAssets& assets, std::string_view path) {
    if (!path.empty() && path.front() == '/') {
        path.remove_prefix(1);
    }
    if (!path.empty() && path.back() == '/') {
        path.remove_suffix(1);
    }
    const std::string name = path.empty() ? std::string("index.html") : std::string(path);
    for (const auto& candidate : {"/" + name, "/" + name + ".html", "/" + name + "/index.html",
                                  std::string("/index.html")}) {
        if (const auto* found = assets.find(candidate)) {
            return found;
        }
    }
    return nullptr;
}

}  // namespace

std::string_view content_type_for(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> types = {{
        {".html", "text/html"},
        {".js", "text/javascript"},
        {".mjs", "text/javascript"},
        {".css", "text/css"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".ico", "image/vnd.microsoft.icon"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".txt", "text/plain"},
        {".wasm", "application/wasm"},
    }};
    // The match is case-sensitive: "a.PNG" falls through to the octet-stream default. No extension
    // listed is a suffix of another, so the order of the table does not matter.
    for (const auto& [extension, type] : types) {
        if (path.ends_with(extension)) {
            return type;
        }
    }
    return "application/octet-stream";
}

SchemeResponse serve_page(const EmbeddedAssets& assets, std::span<const std::string> policy,
                          std::string_view encoded_path) {
    auto decoded = percent_decode(encoded_path);
    if (!decoded) {
        return SchemeResponse::text(400, "malformed path");
    }
    const auto* asset = resolve(assets, *decoded);
    if (asset == nullptr) {
        return SchemeResponse::text(404, "not found");
    }
    auto bytes = brotli_decompress(asset->compressed);
    if (!bytes) {
        return SchemeResponse::text(500, "damaged page file " + asset->path);
    }
    // The type comes from the asset found, not from the path asked for: a missing "/x.js" that
    // falls back to "/index.html" goes out as text/html, with status 200 and the policy.
    SchemeResponse response{200, std::string(content_type_for(asset->path)), std::move(*bytes), {}};
    if (asset->path.ends_with(".html")) {
        // A copy, since the page's own digests are appended to it and `assets` is shared by all
        // requests.
        std::vector<std::string> digests = assets.global_script_digests;
        if (const auto page = assets.page_script_digests.find(asset->path);
            page != assets.page_script_digests.end()) {
            digests.insert(digests.end(), page->second.begin(), page->second.end());
        }
        response.headers.emplace_back("Content-Security-Policy",
                                      security_policy_text(policy, digests));
    }
    return response;
}

}  // namespace qm::shell
