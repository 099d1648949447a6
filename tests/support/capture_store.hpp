#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/pasteboard.hpp"
#include "runtime/block_on.hpp"
#include "store/history.hpp"
#include "support/scoped_runtime.hpp"
#include "support/temp_dir.hpp"

namespace qm::test {

// A store opened in a fresh temporary folder.
class CaptureStore {
  public:
    CaptureStore() {
        auto opened = rt::block_on(open_history(dir_ / "history.sqlite", runtime_.runtime()));
        if (!opened) {
            ADD_FAILURE() << "could not open the test store";
            return;
        }
        history_ = *opened;
    }

    const std::shared_ptr<History>& history() const { return history_; }
    rt::Runtime& runtime() { return runtime_.runtime(); }

    // The text column of every row, newest capture first (null for images, as "<image>").
    std::vector<std::string> entries() const {
        std::vector<std::string> found;
        auto lease = history_->pool->acquire();
        auto statement = lease->prepare(
            "SELECT kind, text FROM clipboard_items ORDER BY captured_at DESC, rowid DESC");
        if (!statement) {
            ADD_FAILURE() << statement.error().message;
            return found;
        }
        while (statement->step().value_or(false)) {
            found.emplace_back(statement->column("kind").as_text() == "image"
                                   ? std::string("<image>")
                                   : std::string(statement->column("text").as_text()));
        }
        return found;
    }

    // The id of the newest entry with this text, or of the newest image when `text` is empty.
    std::string id_of(const std::string& text) const {
        auto lease = history_->pool->acquire();
        auto statement = text.empty()
                             ? lease->prepare(
                                   "SELECT id FROM clipboard_items WHERE kind = 'image' "
                                   "ORDER BY captured_at DESC LIMIT 1")
                             : lease->prepare("SELECT id FROM clipboard_items WHERE text = ?");
        if (!statement) {
            ADD_FAILURE() << statement.error().message;
            return {};
        }
        if (!text.empty()) {
            statement->bind(1, text);
        }
        if (!statement->step().value_or(false)) {
            ADD_FAILURE() << "no entry for " << text;
            return {};
        }
        return std::string(statement->column("id").as_text());
    }

  private:
    ScopedRuntime runtime_;  // outlives the store, whose image work it runs
    TempDir dir_;
    std::shared_ptr<History> history_;
};

// A small picture whose pixels depend on `seed`.
inline PasteboardImage test_picture(std::size_t width, std::size_t height, std::uint8_t seed) {
    PasteboardImage image{width, height, {}};
    image.pixels.resize(width * height * 4);
    for (std::size_t i = 0; i < image.pixels.size(); ++i) {
        image.pixels[i] = static_cast<std::uint8_t>(seed + i * 7);
    }
    return image;
}

}  // namespace qm::test
