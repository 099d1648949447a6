/*
 * Follows a captured picture from encoded bytes to one history row and two files, a full PNG and a
 * thumbnail, both named after the fingerprint of the decoded pixels. The fixture attaches an image
 * store to the base history, and its helpers read the row and the folder so that the tests can
 * compare the two. A capture writes its files under the image lock, then commits the row, then
 * cleans up. The failure cases stop it at different points of that sequence and check what is left
 * behind.
 */
#include "store/image_capture.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "store/image_store.hpp"
#include "support/history_fixture.hpp"
#include "support/image_samples.hpp"
#include "support/scoped_runtime.hpp"
#include "support/thread_waits.hpp"
#include "util/clock.hpp"
#include "util/uuid.hpp"

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

class ImageCapture : public test::HistoryFixture {
  protected:
    // The base fixture has to run first, because the image store is attached to the history it
    // creates.
    void SetUp() override {
        HistoryFixture::SetUp();
        attach_images();
    }

    // Counts each directory entry, folders included, so a test that plants a folder in the root
    // would see it in the total.
    std::size_t file_count() const {
        std::size_t n = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(history->images->root())) {
            ++n;
        }
        return n;
    }

    // The text is copied into a string before the query and its lease go out of scope.
    std::string text_of(const std::string& sql) {
        auto lease = history->pool->acquire();
        auto query = lease->prepare(sql);
        EXPECT_TRUE(query && query->step().value_or(false)) << sql;
        return std::string(query->column("value").as_text());
    }

    // The inode tells whether a path still names the same file. A file that was deleted and
    // written anew, or replaced by a rename, normally shows a different number even when its
    // content is identical.
    static ino_t inode_of(const std::string& path) {
        struct stat info {};
        EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
        return info.st_ino;
    }

    // There is no ordering in the query, so the answer is definite only while the history holds a
    // single image.
    std::string image_row(const std::string& column) {
        return text_of("SELECT " + column + " AS value FROM clipboard_items WHERE kind = 'image'");
    }
};

TEST_F(ImageCapture, ANewPictureAddsOneRowAndTwoFiles) {
    const RgbaImage picture = test::sample_rgba(20, 10);
    const std::int64_t before = now_millis();
    ASSERT_TRUE(insert_image(*history, test::png_of(picture)));
    EXPECT_EQ(count(), 1);
    EXPECT_EQ(file_count(), 2u);
    // The expected key comes from the source pixels, not from the PNG bytes, so it also shows that
    // decoding changed nothing.
    const std::string key = image_fingerprint(20, 10, picture.pixels);
    const fs::path root = history->images->root();
    EXPECT_EQ(image_row("hash"), key);
    EXPECT_EQ(image_row("image_path"), (root / (key + ".png")).string());
    EXPECT_EQ(image_row("thumbnail_path"), (root / (key + "-thumb.png")).string());
    EXPECT_TRUE(uuid::is_valid(image_row("id")));
    // Thirty-two hex digits and four hyphens.
    EXPECT_EQ(image_row("id").size(), 36u);
    EXPECT_EQ(count("width = 20 AND height = 10 AND text IS NULL AND last_used_at IS NULL "
                    "AND pinned = 0"),
              1);
    EXPECT_GE(scalar("SELECT created_at AS value FROM clipboard_items"), before);
    EXPECT_GE(scalar("SELECT captured_at AS value FROM clipboard_items"),
              scalar("SELECT created_at AS value FROM clipboard_items"));
}

TEST_F(ImageCapture, ARepeatedPictureMovesToTheTopAndWritesNoFile) {
    const Bytes png = test::png_of(test::sample_rgba(12, 12));
    ASSERT_TRUE(insert_image(*history, png));
    // Pinned by hand, to show that a repeat updates the existing row and does not reset the pin.
    exec("UPDATE clipboard_items SET pinned = 1");
    const std::string id = image_row("id");
    const std::int64_t created = scalar("SELECT created_at AS value FROM clipboard_items");
    const std::string full = image_row("image_path");
    const ino_t full_inode = inode_of(full);
    const ino_t thumb_inode = inode_of(image_row("thumbnail_path"));
    // Another pinned entry captured later sits above it until the repeat.
    add_text("aaaaaaaa-0000-4000-8000-000000000001", "later", now_millis() + 60'000, true);

    // The text entry is dated 60 seconds ahead of the clock. A repeat stamped with just the
    // current time would stay below it, so the capture has to move past the newest entry.
    ASSERT_TRUE(insert_image(*history, png));
    // The text entry and the one image; the repeat adds no row.
    EXPECT_EQ(count(), 2);
    EXPECT_EQ(ids().front(), id);
    EXPECT_EQ(scalar("SELECT created_at AS value FROM clipboard_items WHERE kind = 'image'"),
              created);
    EXPECT_EQ(count("kind = 'image' AND pinned = 1"), 1);
    EXPECT_EQ(image_row("image_path"), full);
    // Equal inodes show that the files were left in place, which equal paths alone would not.
    EXPECT_EQ(inode_of(full), full_inode);
    EXPECT_EQ(inode_of(image_row("thumbnail_path")), thumb_inode);
}

TEST_F(ImageCapture, ALostThumbnailIsRestoredOnTheNextCapture) {
    const Bytes png = test::png_of(test::sample_rgba(12, 12));
    ASSERT_TRUE(insert_image(*history, png));
    const std::string thumbnail = image_row("thumbnail_path");
    // The row stays while its file goes, so the next capture finds a known key with a missing
    // thumbnail.
    fs::remove(thumbnail);
    add_text("aaaaaaaa-0000-4000-8000-000000000001", "later", now_millis() + 60'000);
    ASSERT_TRUE(insert_image(*history, png));
    EXPECT_TRUE(fs::exists(thumbnail));
    EXPECT_EQ(ids().front(), image_row("id"));
}

TEST_F(ImageCapture, OnePictureInTwoFormatsIsOneEntry) {
    const RgbaImage picture = test::sample_rgba(10, 7);
    ASSERT_TRUE(insert_image(*history, test::png_of(picture)));
    // Lossless WebP decodes to the same pixels as the PNG, so the fingerprint matches and the
    // second capture counts as a repeat.
    ASSERT_TRUE(insert_image(*history, test::webp_lossless_of(picture)));
    EXPECT_EQ(count(), 1);
    EXPECT_EQ(file_count(), 2u);
}

TEST_F(ImageCapture, PruningAtTheItemLimitRemovesTheOldestImageAndItsFiles) {
    // With room for one entry, the second capture has to push out the first.
    exec("UPDATE retention SET max_items = 1");
    ASSERT_TRUE(insert_image(*history, test::png_of(test::sample_rgba(5, 5))));
    const std::string old_full = image_row("image_path");
    ASSERT_TRUE(insert_image(*history, test::png_of(test::sample_rgba(6, 6))));
    EXPECT_EQ(count(), 1);
    // The pictures differ in width, 5 against 6, which tells the survivor from the pruned one.
    EXPECT_EQ(count("width = 6"), 1);
    EXPECT_FALSE(fs::exists(old_full));
    EXPECT_EQ(file_count(), 2u);
}

TEST_F(ImageCapture, RefusedInputChangesNothing) {
    add_text("aaaaaaaa-0000-4000-8000-000000000001", "kept", now_millis());
    // The refusal comes while decoding, before any file or row is written, so the text entry stays
    // alone.
    auto result = insert_image(*history, test::png_header_only(10'000, 10));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), AppError::from("Image cannot be decoded within capture limits"));
    EXPECT_EQ(count(), 1);
    EXPECT_EQ(file_count(), 0u);

    // Without an image store even a valid picture is refused, with a message of its own.
    history->images.reset();
    EXPECT_EQ(insert_image(*history, test::png_of(test::sample_rgba(2, 2))).error(),
              AppError::from("Image storage unavailable"));
}

TEST_F(ImageCapture, AStoreJobThatNeverRunsIsReported) {
    // With the blocking pool shut down the job cannot run, and the caller must get an error
    // instead of waiting for it.
    scoped_runtime.runtime().blocking().shutdown();
    EXPECT_EQ(insert_image(*history, test::png_of(test::sample_rgba(4, 4))).error(),
              AppError::from("Image task stopped"));
    EXPECT_EQ(count(), 0);
    EXPECT_EQ(file_count(), 0u);
}

TEST_F(ImageCapture, AFailedInsertLeavesOrphansForTheNextCleanup) {
    // The trigger rejects the row at a point where both files are already on disk. The capture
    // leaves them there, and a cleanup removes them because no row refers to them.
    exec(
        "CREATE TRIGGER refuse BEFORE INSERT ON clipboard_items BEGIN SELECT RAISE(ABORT, 'no'); "
        "END;");
    auto result = insert_image(*history, test::png_of(test::sample_rgba(4, 4)));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), AppError::storage("Could not update clipboard history"));
    EXPECT_EQ(count(), 0);
    EXPECT_EQ(file_count(), 2u);
    ASSERT_TRUE(cleanup_orphan_images(*history));
    EXPECT_EQ(file_count(), 0u);
}

TEST_F(ImageCapture, ACleanupFailureIsReportedAfterTheCommit) {
    // A folder with a managed name stops every cleanup.
    fs::create_directory(history->images->root() / (test::key_of('a') + ".png"));
    auto result = insert_image(*history, test::png_of(test::sample_rgba(4, 4)));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), AppError::storage("Could not access clipboard image storage"));
    // An error here does not mean that nothing was stored: the row was committed before the
    // cleanup failed.
    EXPECT_EQ(count("kind = 'image'"), 1);
}

TEST_F(ImageCapture, WaitsForTheImageLockBeforeWritingFiles) {
    std::atomic<bool> done = false;
    // Declared outside the locked scope so that the join comes after the release. Joining while
    // the lock is held would deadlock, since the capture waits for that lock.
    std::thread capture;
    {
        std::unique_lock<rt::FifoMutex> held(history->images->lock());
        capture = std::thread([&] {
            EXPECT_TRUE(insert_image(*history, test::png_of(test::sample_rgba(4, 4))));
            done = true;
        });
        // Two contenders are this thread, which holds the lock, and the capture thread queued
        // behind it. Waiting for that count makes the checks below run while the capture is really
        // blocked.
        EXPECT_TRUE(test::wait_for_contenders(history->images->lock(), 2));  // it queues
        EXPECT_FALSE(done);
        EXPECT_EQ(file_count(), 0u);
    }
    capture.join();
    EXPECT_TRUE(done);
    EXPECT_EQ(file_count(), 2u);
}

}  // namespace
}  // namespace qm
