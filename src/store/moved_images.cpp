#include "store/moved_images.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "store/image_store.hpp"

namespace qm {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view image_rows_query =
    "SELECT id, image_path, thumbnail_path FROM clipboard_items WHERE kind = 'image'";
constexpr std::string_view repoint_statement =
    "UPDATE clipboard_items SET image_path = ?, thumbnail_path = ? WHERE id = ?";

struct ImageRow {
    std::string id;
    std::string image_path;
    std::string thumbnail_path;
};

// The same name in the store's folder, for a path into another folder whose name is a managed
// file of the store's folder; nothing for a path that already points there or has no such file.
std::optional<std::string> moved_path(const ImageStore& store, const std::string& text) {
    const fs::path path(text);
    if (!path.is_absolute() || path.parent_path() == store.root()) {
        return std::nullopt;
    }
    const fs::path here = store.root() / path.filename();
    struct stat info {};
    if (!check_managed_path(store, here) || ::lstat(here.c_str(), &info) != 0 ||
        !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    return path_text(here);
}

db::Result<std::vector<ImageRow>> image_rows(db::Pool& pool) {
    std::vector<ImageRow> rows;
    auto lease = pool.acquire();
    auto query = lease->prepare(image_rows_query);
    if (!query) {
        return std::unexpected(std::move(query.error()));
    }
    auto read = query->each_row([&rows](const db::Statement& row) {
        const auto image = row.column("image_path");
        const auto thumbnail = row.column("thumbnail_path");
        if (image.is_null() || thumbnail.is_null()) {
            return;  // names no file; the schema does not allow it for image rows
        }
        rows.push_back({std::string(row.column("id").as_text()), std::string(image.as_text()),
                        std::string(thumbnail.as_text())});
    });
    if (!read) {
        return std::unexpected(std::move(read.error()));
    }
    return rows;
}

}  // namespace

db::Result<void> adopt_moved_images(db::Pool& pool, const ImageStore& store) {
    auto rows = image_rows(pool);
    if (!rows) {
        return std::unexpected(std::move(rows.error()));
    }
    // The files are looked at without the connection; only rows that change are written.
    std::vector<ImageRow> moved;
    for (ImageRow& row : *rows) {
        auto image = moved_path(store, row.image_path);
        auto thumbnail = moved_path(store, row.thumbnail_path);
        if (!image && !thumbnail) {
            continue;
        }
        moved.push_back({std::move(row.id), image ? std::move(*image) : std::move(row.image_path),
                         thumbnail ? std::move(*thumbnail) : std::move(row.thumbnail_path)});
    }
    if (moved.empty()) {
        return {};
    }
    auto transaction = pool.begin();
    if (!transaction) {
        return std::unexpected(std::move(transaction.error()));
    }
    for (const ImageRow& row : moved) {
        auto update = transaction->connection().prepare_cached(repoint_statement);
        if (!update) {
            return std::unexpected(std::move(update.error()));
        }
        update->bind(1, row.image_path).bind(2, row.thumbnail_path).bind(3, row.id);
        if (auto ran = update->run(); !ran) {
            return std::unexpected(std::move(ran.error()));
        }
    }
    return transaction->commit();
}

}  // namespace qm
