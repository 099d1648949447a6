#pragma once

#include "store/sqlite.hpp"

namespace qm {

class ImageStore;

// Rows keep the absolute paths of their files. When the data folder has been moved or restored
// under another path, their files sit in the store's folder under the same names: each path whose
// file lies directly in another folder is pointed at that name in the store's folder, when a file
// of that name is there. Blocking; runs once while the store is opened, before its first cleanup.
db::Result<void> adopt_moved_images(db::Pool& pool, const ImageStore& store);

}  // namespace qm
