#include "shell/web/asset_service.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <system_error>

#include "shell/web/uri_path.hpp"

namespace qm::shell {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view app_data_placeholder = "$APPDATA";

SchemeResponse forbidden() {
    return SchemeResponse::text(403, "forbidden");
}
SchemeResponse missing() {
    return SchemeResponse::text(404, "not found");
}

bool plain_absolute(std::string_view path) {
    if (!path.starts_with('/') || path.find('\0') != std::string_view::npos) {
        return false;
    }
    std::size_t start = 1;
    while (start <= path.size()) {
        const auto end = std::min(path.find('/', start), path.size());
        const auto part = path.substr(start, end - start);
        if (part == "." || part == "..") {
            return false;
        }
        start = end + 1;
    }
    return true;
}

// The file's bytes when it is a regular file of at most `limit` bytes (read no further than the
// size it had when opened).
std::optional<std::string> read_regular_file(const fs::path& path, std::size_t limit) {
    // Non-blocking: opening a named pipe must not wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        return std::nullopt;
    }
    std::string bytes;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
        static_cast<std::uintmax_t>(info.st_size) <= limit) {
        bytes.resize(static_cast<std::size_t>(info.st_size));
        std::size_t done = 0;
        while (done < bytes.size()) {
            const auto n = ::read(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0) {
                break;
            }
            done += static_cast<std::size_t>(n);
        }
        bytes.resize(done);
        ::close(fd);
        return bytes;
    }
    ::close(fd);
    return std::nullopt;
}

}  // namespace

SchemeResponse serve_asset(const AssetScope& scope, const fs::path& app_data_dir,
                           std::string_view encoded_path) {
    // The page encodes the whole absolute path as one segment after the host's "/"
    // (encodeURIComponent); a path written with plain slashes is the same path.
    if (!encoded_path.starts_with('/')) {
        return forbidden();
    }
    auto decoded = percent_decode(encoded_path.substr(1));
    if (decoded && !decoded->starts_with('/')) {
        decoded = percent_decode(encoded_path);
    }
    if (!decoded || !plain_absolute(*decoded)) {
        return forbidden();
    }

    std::string folder_text = scope.folder;
    if (folder_text.starts_with(app_data_placeholder)) {
        folder_text.replace(0, app_data_placeholder.size(), app_data_dir.string());
    }
    std::error_code error;
    const fs::path folder = fs::canonical(folder_text, error);
    if (error) {
        return missing();
    }
    const fs::path file = fs::canonical(*decoded, error);
    if (error) {
        return missing();
    }
    if (file.parent_path() != folder || !file.filename().string().ends_with(scope.name_suffix)) {
        return forbidden();
    }
    auto bytes = read_regular_file(file, max_asset_bytes);
    if (!bytes) {
        return forbidden();
    }
    return SchemeResponse{200, "image/png", std::move(*bytes), {}};
}

}  // namespace qm::shell
