#pragma once

// Writing and reading the image folder's files: the blocking halves of storing a captured image
// and of reading a stored one back. Callers hold the store's lock while these run.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "error/app_error.hpp"
#include "image/png_encoder.hpp"
#include "store/image_store.hpp"

namespace qm {

inline constexpr std::string_view image_task_stopped_message = "Image task stopped";

// Writes `image` as PNG to `final_path` (a managed name in the folder) through a temporary
// "<uuid>.tmp" file renamed into place, unless a file is already there: an existing file is never
// rewritten or replaced.
std::expected<void, AppError> write_file_once(const ImageStore& store, const ImageView& image,
                                              const std::filesystem::path& final_path);

// Blocking-pool jobs: each owns its input and a reference to the store for as long as it runs.
std::expected<StoredImage, AppError> store_image_job(std::shared_ptr<ImageStore> store,
                                                     std::vector<std::uint8_t> bytes);
std::expected<RgbaImage, AppError> read_image_job(std::shared_ptr<ImageStore> store,
                                                  std::string path);

}  // namespace qm
