#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "error/app_error.hpp"
#include "image/image_codec.hpp"
#include "runtime/fifo_mutex.hpp"
#include "runtime/task.hpp"

namespace qm {

namespace db {
class Pool;
class Statement;
}  // namespace db

// What storing an image yields: its content key, the two file paths and the full image's size.
struct StoredImage {
    std::string hash;
    std::string image_path;
    std::string thumbnail_path;
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    bool operator==(const StoredImage&) const = default;
};

// The set of texts of every image_path and thumbnail_path of the image rows.
using ReferencedPaths = std::unordered_set<std::string>;

inline constexpr std::string_view image_storage_message =
    "Could not access clipboard image storage";

// Every failure to inspect, list, read, write, rename or remove a file of the image folder.
inline AppError image_storage_error() {
    return AppError::storage(image_storage_message);
}

// The image folder beside the database. Every file lies directly in `root`: the full image
// "<key>.png", the thumbnail "<key>-thumb.png" and, while a file is written, "<uuid>.tmp".
// `lock` serialises every file operation on the folder together with the database steps that
// must stay in step with them; it is never taken while the database connection is held.
class ImageStore {
  public:
    struct Token {
        explicit Token() = default;
    };
    ImageStore(Token, std::filesystem::path root) : root_(std::move(root)) {}

    // Creates the folder (and missing parents) if needed, sets it to 0700 and resolves it.
    // A path that is a symbolic link is refused.
    static std::expected<ImageStore, AppError> open(std::filesystem::path path);

    const std::filesystem::path& root() const { return root_; }
    rt::FifoMutex& lock() const { return lock_; }

    // Deletes every unreferenced managed file and leftover temporary file; keeps all else. A file
    // is referenced when a referenced path ends in its name, whichever folder that path names.
    // Blocking: runs on the blocking pool only.
    std::expected<void, AppError> cleanup(const ReferencedPaths& referenced) const;

    // Decodes the bytes under the capture limits and writes the full image and its thumbnail
    // (each at most once). Blocking: runs on the blocking pool while the caller holds `lock`.
    std::expected<StoredImage, AppError> store(std::span<const std::uint8_t> bytes) const;

    // Reads a stored full image back as 8-bit RGBA. Blocking, under `lock`.
    std::expected<RgbaImage, AppError> read(std::string_view path) const;

    ImageStore(ImageStore&& other) noexcept : root_(std::move(other.root_)) {}
    ImageStore(const ImageStore&) = delete;
    ImageStore& operator=(const ImageStore&) = delete;

  private:
    std::filesystem::path root_;
    mutable rt::FifoMutex lock_;
};

// Succeeds when `path` is a managed name ("<64 hex digits>.png" or "<64 hex digits>-thumb.png")
// directly in the folder and not a symbolic link.
std::expected<void, AppError> check_managed_path(const ImageStore& store,
                                                 const std::filesystem::path& path);

// The text form of a path: its bytes with ill-formed UTF-8 replaced.
std::string path_text(const std::filesystem::path& path);

struct History;

// Both paths of every image row of the query "SELECT image_path, thumbnail_path FROM ...".
ReferencedPaths collect_image_paths(std::span<const std::pair<std::string, std::string>> rows);

// Removes the files that no row references. Waits for the image lock itself; never call it while
// holding a transaction. Succeeds at once when the history has no image store.
rt::Task<std::expected<void, AppError>> cleanup_orphan_images(const History& history);

// The same with the image lock already held by the caller.
rt::Task<std::expected<void, AppError>> cleanup_orphan_images_locked(const History& history);

// How every operation that may have removed rows ends: with the orphan cleanup after its commit,
// or with its own failure and no cleanup.
rt::Task<std::expected<void, AppError>> cleanup_after(const History& history,
                                                      std::expected<void, AppError> committed);

// Blocking-pool job of the cleanup: owns a reference to the store and the referenced set.
std::expected<void, AppError> cleanup_images_job(std::shared_ptr<ImageStore> store,
                                                 ReferencedPaths referenced);

}  // namespace qm
