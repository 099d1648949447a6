// Fuzz target for the asset protocol's path check, against a test folder made once per user in
// the temporary folder: an image folder holding two thumbnails, a full image, a temporary file,
// links out of the folder (relative, absolute, to its parent, to a sibling folder), a link to a
// thumbnail inside it, a link to a folder, a FIFO, a subfolder and a folder named like a
// thumbnail; beside it a sibling folder whose name starts with the image folder's name, a file
// named like one, the database, and a file outside the application-data folder. Every file holds
// a text of its own.
//
// Input: the request's path as the page would send it ("/" and the percent-encoded absolute
// path, slashes encoded or not); each "~" in it stands for the application-data folder's path,
// percent-encoded.
//
// Invariant: whatever is served is one of the two thumbnails that lie directly in the image
// folder as regular files; a refusal serves no byte of any file.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "shell/web/asset_service.hpp"

namespace {

namespace fs = std::filesystem;

void check(bool holds) {
    if (!holds) {
        std::abort();
    }
}

// Files by path relative to the base folder, with their contents; the first two may be served.
const std::vector<std::pair<std::string, std::string>> files{
    {"appdata/history.images/a-thumb.png", "thumbnail a"},
    {"appdata/history.images/b-thumb.png", "thumbnail b"},
    {"appdata/history.images/a.png", "full image a"},
    {"appdata/history.images/a-thumb.png.tmp", "temporary file"},
    {"appdata/history.images/sub/d-thumb.png", "thumbnail in a subfolder"},
    {"appdata/history.images-old/c-thumb.png", "thumbnail in a sibling folder"},
    {"appdata/history.images-thumb.png", "file beside the image folder"},
    {"appdata/secret-thumb.png", "file in the application data"},
    {"appdata/history.sqlite", "database"},
    {"outside-thumb.png", "file outside the application data"},
};
constexpr std::size_t servable = 2;

void write_file(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

void make_folder(const fs::path& base) {
    std::error_code ignored;
    const fs::path part = base.string() + ".part-" + std::to_string(::getpid());
    fs::remove_all(part, ignored);
    for (const auto& [name, content] : files) {
        write_file(part / name, content);
    }
    const fs::path images = part / "appdata/history.images";
    fs::create_symlink("a-thumb.png", images / "link-in-thumb.png");
    fs::create_symlink("../../outside-thumb.png", images / "link-out-thumb.png");
    fs::create_symlink("../secret-thumb.png", images / "link-up-thumb.png");
    fs::create_symlink(base / "outside-thumb.png", images / "link-absolute-thumb.png");
    fs::create_symlink("../history.images-old/c-thumb.png", images / "link-sibling-thumb.png");
    fs::create_symlink("sub", images / "link-folder-thumb.png");
    fs::create_symlink("..", images / "link-parent-thumb.png");
    fs::create_directory(images / "folder-thumb.png");
    if (::mkfifo((images / "fifo-thumb.png").c_str(), 0600) != 0) {
        std::abort();
    }
    // Whole or not at all: another run may be making it at the same time.
    fs::rename(part, base, ignored);
    fs::remove_all(part, ignored);
}

const fs::path& app_data() {
    static const fs::path folder = [] {
        const fs::path base =
            fs::temp_directory_path() / ("qm-asset-fuzz-" + std::to_string(::getuid()));
        if (!fs::exists(base / "appdata/history.images/fifo-thumb.png")) {
            make_folder(base);
        }
        return base / "appdata";
    }();
    return folder;
}

std::string encoded(const std::string& path) {
    std::string out;
    for (const char c : path) {
        if (c == '/') {
            out.append("%2F");
        } else {
            out.push_back(c);
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string folder = encoded(app_data().string());
    std::string request;
    for (const char c : std::string_view(reinterpret_cast<const char*>(data), size)) {
        if (c == '~') {
            request.append(folder);
        } else {
            request.push_back(c);
        }
    }
    const qm::shell::AssetScope scope{"$APPDATA/history.images/*-thumb.png",
                                      "$APPDATA/history.images", "-thumb.png"};
    const auto response = qm::shell::serve_asset(scope, app_data(), request);
    if (response.status == 200) {
        bool thumbnail = false;
        for (std::size_t index = 0; index < servable; ++index) {
            thumbnail = thumbnail || response.body == files[index].second;
        }
        check(thumbnail && response.content_type == "image/png");
        return 0;
    }
    for (const auto& file : files) {
        check(response.body.find(file.second) == std::string::npos);
    }
    return 0;
}
