#include "store/image_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <system_error>
#include <utility>

#include "runtime/runtime.hpp"
#include "store/database_error.hpp"
#include "store/history.hpp"
#include "store/sqlite.hpp"
#include "util/utf8.hpp"
#include "util/uuid.hpp"

namespace qm {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view thumbnail_suffix = "-thumb.png";
constexpr std::string_view image_suffix = ".png";
constexpr std::size_t key_length = 64;

constexpr std::string_view image_paths_query =
    "SELECT image_path, thumbnail_path FROM clipboard_items WHERE kind = 'image'";

bool is_hex_key(std::string_view stem) {
    return stem.size() == key_length && std::all_of(stem.begin(), stem.end(), [](char c) {
               return std::isxdigit(static_cast<unsigned char>(c)) != 0;
           });
}

// The stem of a managed file name, or nothing when the name has neither suffix.
std::optional<std::string_view> managed_stem(std::string_view name) {
    if (name.size() >= thumbnail_suffix.size() && name.ends_with(thumbnail_suffix)) {
        return name.substr(0, name.size() - thumbnail_suffix.size());
    }
    if (name.size() >= image_suffix.size() && name.ends_with(image_suffix)) {
        return name.substr(0, name.size() - image_suffix.size());
    }
    return std::nullopt;
}

// "<uuid>.tmp", the UUID in any standard text form. A name whose only dot is its first byte has no
// extension.
bool is_temporary_name(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) {
        return false;
    }
    const std::string_view stem = name.substr(0, dot);
    return name.substr(dot + 1) == "tmp" && utf8::is_valid(stem) && uuid::is_valid(stem);
}

// Removes the directory entry itself: a link goes, never its target, and a folder is refused.
bool remove_entry(const fs::path& path) {
    return ::unlink(path.c_str()) == 0;
}

// The file names that the referenced paths end in, as text.
std::unordered_set<std::string_view> referenced_names(const ReferencedPaths& referenced) {
    std::unordered_set<std::string_view> names;
    names.reserve(referenced.size());
    for (const std::string& path : referenced) {
        const std::string_view text(path);
        names.insert(text.substr(text.rfind('/') + 1));
    }
    return names;
}

}  // namespace

std::string path_text(const fs::path& path) {
    return utf8::lossy(path.native());
}

std::expected<ImageStore, AppError> ImageStore::open(fs::path path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
        // Something is there: it must not be a symbolic link itself.
        if (::lstat(path.c_str(), &info) != 0 || S_ISLNK(info.st_mode)) {
            return std::unexpected(image_storage_error());
        }
    }
    std::error_code error;
    fs::create_directories(path, error);
    if (error || !fs::is_directory(fs::symlink_status(path, error)) || error) {
        return std::unexpected(image_storage_error());
    }
    // Set 0700 on the folder itself, never through a link that might have replaced it. A folder
    // that its owner may not read (left at 0000, say) cannot be opened for this, but its owner may
    // still change its mode.
    bool restricted = false;
    if (const int folder = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        folder >= 0) {
        restricted = ::fchmod(folder, S_IRWXU) == 0;
        ::close(folder);
    } else if (errno == EACCES) {
        restricted = ::fchmodat(AT_FDCWD, path.c_str(), S_IRWXU, AT_SYMLINK_NOFOLLOW) == 0;
    }
    if (!restricted) {
        return std::unexpected(image_storage_error());
    }
    fs::path root = fs::canonical(path, error);
    if (error) {
        return std::unexpected(image_storage_error());
    }
    return ImageStore(Token{}, std::move(root));
}

std::expected<void, AppError> check_managed_path(const ImageStore& store, const fs::path& path) {
    const fs::path name_path = path.filename();
    const std::string& name = name_path.native();
    if (name.empty() || name == "." || name == ".." || !utf8::is_valid(name)) {
        return std::unexpected(image_storage_error());
    }
    const auto stem = managed_stem(name);
    if (!stem) {
        return std::unexpected(image_storage_error());
    }
    if (path.parent_path() != store.root()) {
        return std::unexpected(image_storage_error());
    }
    if (!is_hex_key(*stem)) {
        return std::unexpected(image_storage_error());
    }
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
        if (::lstat(path.c_str(), &info) != 0 || S_ISLNK(info.st_mode)) {
            return std::unexpected(image_storage_error());
        }
    }
    return {};
}

std::expected<void, AppError> ImageStore::cleanup(const ReferencedPaths& referenced) const {
    // A file is kept when a row names it, also through a path into another folder: a data folder
    // moved or restored elsewhere keeps its files. Every path into this folder ends in its name.
    const auto names = referenced_names(referenced);
    std::error_code error;
    fs::directory_iterator entries(root_, error);
    if (error) {
        return std::unexpected(image_storage_error());
    }
    for (const fs::directory_iterator end; entries != end; entries.increment(error)) {
        if (error) {
            return std::unexpected(image_storage_error());
        }
        const fs::path full = root_ / entries->path().filename();
        const std::string name = full.filename().native();
        if (names.contains(utf8::lossy(name))) {
            continue;
        }
        const bool remove = is_temporary_name(name) || check_managed_path(*this, full).has_value();
        if (remove && !remove_entry(full)) {
            return std::unexpected(image_storage_error());
        }
    }
    if (error) {
        return std::unexpected(image_storage_error());
    }
    return {};
}

ReferencedPaths collect_image_paths(std::span<const std::pair<std::string, std::string>> rows) {
    ReferencedPaths referenced;
    referenced.reserve(rows.size() * 2);
    for (const auto& [image_path, thumbnail_path] : rows) {
        referenced.insert(image_path);
        referenced.insert(thumbnail_path);
    }
    return referenced;
}

std::expected<void, AppError> cleanup_images_job(std::shared_ptr<ImageStore> store,
                                                 ReferencedPaths referenced) {
    return store->cleanup(referenced);
}

rt::Task<std::expected<void, AppError>> cleanup_orphan_images_locked(const History& history) {
    db::Pool& pool = *history.pool;
    const std::shared_ptr<ImageStore>& store = history.images;
    std::vector<std::pair<std::string, std::string>> rows;
    {
        auto lease = pool.acquire();
        auto query = lease->prepare_cached(image_paths_query);
        if (!query) {
            co_return std::unexpected(database_error(std::move(query.error())));
        }
        // The schema requires both paths on an image row. A value missing from a row written by
        // other software names no file, so it protects nothing (and is not an error).
        auto read = query->each_row([&rows](const db::Statement& row) {
            const auto image = row.column("image_path");
            const auto thumbnail = row.column("thumbnail_path");
            rows.emplace_back(
                image.is_null() ? std::string() : std::string(image.as_text()),
                thumbnail.is_null() ? std::string() : std::string(thumbnail.as_text()));
        });
        if (!read) {
            co_return std::unexpected(database_error(std::move(read.error())));
        }
    }  // the connection is released before any file work
    auto job = [store, referenced = collect_image_paths(rows)]() mutable {
        return cleanup_images_job(std::move(store), std::move(referenced));
    };
    auto outcome =
        co_await rt::run_blocking(*history.runtime, "orphan image cleanup", std::move(job));
    if (!outcome) {
        co_return std::unexpected(AppError::from("Image cleanup task stopped"));
    }
    co_return std::move(*outcome);
}

rt::Task<std::expected<void, AppError>> cleanup_orphan_images(const History& history) {
    if (!history.images) {
        co_return std::expected<void, AppError>();
    }
    const auto guard = co_await history.images->lock().async_lock();
    co_return co_await cleanup_orphan_images_locked(history);
}

rt::Task<std::expected<void, AppError>> cleanup_after(const History& history,
                                                      std::expected<void, AppError> committed) {
    if (!committed) {
        co_return committed;
    }
    co_return co_await cleanup_orphan_images(history);
}

}  // namespace qm
