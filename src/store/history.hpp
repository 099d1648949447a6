#pragma once

#include <expected>
#include <filesystem>
#include <memory>

#include "runtime/task.hpp"
#include "store/image_store.hpp"
#include "store/sqlite.hpp"
#include "store/store_open_error.hpp"

namespace qm::rt {
class Runtime;
}

namespace qm {

// The shared handle of the store: the one-connection pool and the image folder. Operations on it
// are called from command tasks and the capture thread. Those that may wait for the image lock
// or for file work, which goes to the runtime's blocking pool, are tasks: the capture thread runs
// them to completion with `rt::block_on`.
struct History {
    std::shared_ptr<db::Pool> pool;
    std::shared_ptr<ImageStore> images;  // absent only while the store is being opened
    // The process's runtime, whose blocking pool does the image folder's file work. Set by
    // `open_history`; it outlives every handle.
    rt::Runtime* runtime = nullptr;
};

inline constexpr std::string_view image_storage_unavailable_message = "Image storage unavailable";
inline constexpr std::string_view image_cleanup_failed_message = "Image cleanup failed";

// Connects "history.sqlite" (creating it if missing), migrates it, prunes once, opens the image
// folder beside it ("history.images"), points rows into a former location of the folder at their
// files in this one, and removes the files that no row references.
rt::Task<std::expected<std::shared_ptr<History>, StoreOpenError>> open_history(
    const std::filesystem::path& database_path, rt::Runtime& runtime);

}  // namespace qm
