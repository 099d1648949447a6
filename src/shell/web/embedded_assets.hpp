#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace qm::shell {

// One file of the page as the program stores it: its absolute path in the page ("/index.html")
// and its Brotli-compressed bytes, which live in the executable for the whole run.
struct EmbeddedAsset {
    std::string path;
    std::span<const std::uint8_t> compressed;
};

// The page's built files and the script digests that the security policy of a served HTML page
// names beside 'self' ("'sha256-…'" sources).
struct EmbeddedAssets {
    std::vector<EmbeddedAsset> files;
    // Digests that apply to every HTML page.
    std::vector<std::string> global_script_digests;
    // Digests of one HTML page, by its path.
    std::map<std::string, std::vector<std::string>> page_script_digests;

    // The file stored under exactly `path`, or none.
    const EmbeddedAsset* find(std::string_view path) const;
};

}  // namespace qm::shell
