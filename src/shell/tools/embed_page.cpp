// Build tool: compresses every file of the page's build output with Brotli and writes a C++ source
// that defines embedded_page_assets() with the files under their absolute page paths.
// Usage: qm_embed_page <page build folder> <output .cpp>

#include <brotli/encode.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::vector<std::uint8_t> compress(const std::string& bytes) {
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(bytes.size()) + 1024);
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                               bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()),
                               &size, out.data())) {
        return {};
    }
    out.resize(size);
    return out;
}

std::string string_literal(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <page build folder> <output .cpp>\n", argv[0]);
        return 2;
    }
    const fs::path root = argv[1];
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) {
            files.push_back(entry.path());
        }
    }
    std::ranges::sort(files);
    if (std::ranges::none_of(files, [&](const fs::path& f) { return f == root / "index.html"; })) {
        std::fprintf(stderr, "%s has no index.html\n", root.c_str());
        return 1;
    }

    std::string source =
        "// Generated from the page's build output; do not edit.\n"
        "#include <cstdint>\n\n#include \"shell/web/page_assets.hpp\"\n\nnamespace {\n";
    std::string table;
    std::string pages;
    for (std::size_t i = 0; i < files.size(); ++i) {
        std::ifstream in(files[i], std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
        const auto packed = compress(bytes);
        if (packed.empty()) {
            std::fprintf(stderr, "cannot compress %s\n", files[i].c_str());
            return 1;
        }
        source += "const std::uint8_t file" + std::to_string(i) + "[] = {";
        for (std::size_t b = 0; b < packed.size(); ++b) {
            source += (b % 24 == 0 ? "\n    " : "") + std::to_string(packed[b]) + ",";
        }
        source += "\n};\n";
        std::string path = "/";
        path += fs::relative(files[i], root).generic_string();
        table += "        {" + string_literal(path) + ", file" + std::to_string(i) + "},\n";
        if (path.ends_with(".html")) {
            // The page has no inline scripts: its own digest list is empty.
            pages += "    assets.page_script_digests[" + string_literal(path) + "] = {};\n";
        }
    }
    source +=
        "}  // namespace\n\nnamespace qm::shell {\n\nEmbeddedAssets embedded_page_assets() {\n"
        "    EmbeddedAssets assets;\n    assets.files = {\n" +
        table + "    };\n" + pages + "    return assets;\n}\n\n}  // namespace qm::shell\n";

    const fs::path output = argv[2];
    const fs::path temporary = output.string() + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << source;
        if (!out) {
            std::fprintf(stderr, "cannot write %s\n", temporary.c_str());
            return 1;
        }
    }
    fs::rename(temporary, output);
    return 0;
}
