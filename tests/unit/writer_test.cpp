/*
 * Runs stage_entries against a fake pasteboard and a store that starts with three texts, then
 * checks what reached the board, what own_writes recorded and which error came back. The provider
 * is shared between the clipboard under test and the test body, so board() shows what the
 * clipboard has just written. Failures are provoked at different stages: in the store, when asking
 * for the pasteboard, in the write itself and in the task that carries it. The last fixture test
 * puts the capture loop on the same provider and the same own_writes record, which is how the loop
 * can recognise a staged text.
 */
#include "clipboard/writer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "clipboard/capture_monitor.hpp"
#include "image/image_codec.hpp"
#include "runtime/runtime.hpp"
#include "store/history.hpp"
#include "store/image_capture.hpp"
#include "store/selected_entries.hpp"
#include "store/settings.hpp"
#include "store/text_capture.hpp"
#include "support/capture_store.hpp"
#include "support/fake_pasteboard.hpp"
#include "support/recording_sink.hpp"
#include "support/thread_waits.hpp"
#include "util/sha256.hpp"

namespace qm {
namespace {

using namespace std::chrono_literals;
using test::test_picture;

class WriterTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(store.history(), nullptr);
        // The insertion order matters: the history lists the newest entry first, so the tests see
        // three, two, one.
        for (const char* text : {"one", "two", "three"}) {
            ASSERT_TRUE(insert_text(history(), text));
        }
    }

    const History& history() const { return *store.history(); }
    test::FakePasteboard& board() const { return provider->pasteboard(); }

    // Stores a picture and answers its id and its pixels as they come back from the store.
    std::string store_picture(const PasteboardImage& picture) {
        // The picture's sides are wider than 32 bits in type, hence the casts; they lose nothing
        // for the small test pictures used here.
        const RgbaImage rgba{static_cast<std::uint32_t>(picture.width),
                             static_cast<std::uint32_t>(picture.height), picture.pixels};
        auto png = encode_png(rgba);
        // EXPECT is used because GoogleTest's ASSERT macros return without a value and so do not
        // compile in a function that returns a string.
        EXPECT_TRUE(png.has_value());
        EXPECT_TRUE(insert_image(history(), std::move(*png)));
        return store.id_of("");
    }

    test::CaptureStore store;
    std::shared_ptr<test::FakePasteboardProvider> provider =
        std::make_shared<test::FakePasteboardProvider>();
    // Declared after the store and the provider because it is built from both. Members are
    // destroyed in reverse order, so the clipboard goes before the runtime it points to.
    NativeClipboard clipboard = NativeClipboard::create(provider, store.runtime());
};

TEST_F(WriterTest, SeveralTextsAreJoinedInHistoryOrderWithTheSavedSeparator) {
    // The ids are given as one, three, two, which is neither the history order nor its reverse, so
    // the expected text can only come from sorting by history.
    const std::vector<std::string> ids{store.id_of("one"), store.id_of("three"),
                                       store.id_of("two")};
    ASSERT_TRUE(stage_entries(clipboard, history(), ids));
    EXPECT_EQ(board().text(), "three\n\ntwo\n\none");
    // What is recorded is the hash of the joined text as it was written, not a hash for each
    // entry.
    EXPECT_TRUE(is_recent_write(*clipboard.own_writes, ContentKind::text,
                                sha256_hex("three\n\ntwo\n\none")));

    // The separator is read again for every write.
    Settings settings;
    settings.paste_separator = " | ";
    ASSERT_TRUE(save_settings(history(), settings));
    ASSERT_TRUE(stage_entries(clipboard, history(), {store.id_of("two"), store.id_of("one")}));
    EXPECT_EQ(board().text(), "two | one");
    // Five selected entries in two calls give two writes: a joined selection reaches the board as
    // one.
    EXPECT_EQ(board().writes(), 2);
}

TEST_F(WriterTest, SingleImageIsWrittenWithoutReadingTheSettings) {
    const auto picture = test_picture(7, 5, 42);
    const std::string image_id = store_picture(picture);
    {
        // Without the settings row a text write cannot work, but an image write does not need it.
        auto lease = store.history()->pool->acquire();
        // The enclosing block ends the lease before stage_entries needs the store.
        ASSERT_TRUE(lease->execute("DROP TABLE preferences"));
    }
    ASSERT_TRUE(stage_entries(clipboard, history(), {image_id}));
    const auto written = board().image();
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(written->width, 7u);
    EXPECT_EQ(written->height, 5u);
    EXPECT_EQ(written->pixels, picture.pixels);
    EXPECT_TRUE(is_recent_write(*clipboard.own_writes, ContentKind::image,
                                image_fingerprint(7, 5, picture.pixels)));

    // The counterpart to the image write: the same clipboard now fails on a text, which proves
    // that the dropped table is really missed and that no earlier settings are reused.
    const auto text_write = stage_entries(clipboard, history(), {store.id_of("one")});
    ASSERT_FALSE(text_write.has_value());
    EXPECT_EQ(text_write.error().code, ErrorCode::storage_error);
}

TEST_F(WriterTest, StoreErrorsPassThroughUnchanged) {
    const std::vector<std::string> ids{"not-an-id"};
    // The expected error is taken from the store call itself, so the test compares the whole error
    // without fixing its code or wording.
    const auto expected = selected_image(history(), ids.front());
    ASSERT_FALSE(expected.has_value());
    const auto result = stage_entries(clipboard, history(), ids);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), expected.error());
    EXPECT_EQ(board().writes(), 0);
}

TEST_F(WriterTest, MissingPasteboardIsReportedAndAskedForAgainNextTime) {
    provider->set_available(false);
    const auto failed = stage_entries(clipboard, history(), {store.id_of("one")});
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(),
              AppError(ErrorCode::clipboard_error,
                       "Cannot access the system clipboard. Check desktop clipboard support."));
    // A request that yields no pasteboard is counted too, so the counts below start from one.
    EXPECT_EQ(provider->requests(), 1);

    provider->set_available(true);
    ASSERT_TRUE(stage_entries(clipboard, history(), {store.id_of("one")}));
    ASSERT_TRUE(stage_entries(clipboard, history(), {store.id_of("two")}));
    EXPECT_EQ(provider->requests(), 2);  // kept once obtained
    EXPECT_EQ(board().text(), "two");

    // Closing lets go of the kept pasteboard, so the next staging has to ask again and the count
    // goes from 2 to 3.
    clipboard.close();
    ASSERT_TRUE(stage_entries(clipboard, history(), {store.id_of("three")}));
    EXPECT_EQ(provider->requests(), 3);
}

TEST_F(WriterTest, FailedWriteIsStillRecordedAsOwn) {
    board().fail_writes(true);
    const auto failed = stage_entries(clipboard, history(), {store.id_of("two")});
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), AppError(ErrorCode::clipboard_error,
                                       "Could not write clipboard contents. Try again."));
    // The hash is in the record although the write returned an error, so recording does not depend
    // on the outcome of the write.
    EXPECT_TRUE(is_recent_write(*clipboard.own_writes, ContentKind::text, sha256_hex("two")));
}

TEST_F(WriterTest, WriteThatNeverRunsReportsTheStoppedTask) {
    rt::Runtime stopped(1, 1);
    // With its blocking pool shut down, this runtime cannot run the write task handed to it, so
    // the board stays untouched.
    stopped.blocking().shutdown();
    clipboard.runtime = &stopped;
    const auto result = stage_entries(clipboard, history(), {store.id_of("one")});
    // Put back before the assertions, since a failing ASSERT leaves the test at once and the
    // fixture's clipboard outlives the local runtime.
    clipboard.runtime = &store.runtime();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), AppError(ErrorCode::invalid_input, "Clipboard write task stopped"));
    EXPECT_EQ(board().writes(), 0);
}

// A pasteboard whose writes run out of memory part-way.
class ExhaustedPasteboard final : public Pasteboard {
  public:
    std::expected<PasteboardText, PasteboardError> read_text() override {
        return std::unexpected(PasteboardError{"no text"});
    }
    std::expected<PasteboardPicture, PasteboardError> read_image() override {
        return std::unexpected(PasteboardError{"no image"});
    }
    std::expected<void, PasteboardError> write_text(const std::string&) override {
        // Throws instead of returning a PasteboardError, so the failure takes the path of a task
        // that ended early and not that of a refused write, which has another message.
        throw std::bad_alloc();
    }
    std::expected<void, PasteboardError> write_image(const PasteboardImage&) override {
        throw std::bad_alloc();
    }
};

class ExhaustedProvider final : public PasteboardProvider {
  public:
    std::shared_ptr<Pasteboard> general_pasteboard() override {
        return std::make_shared<ExhaustedPasteboard>();
    }
};

TEST_F(WriterTest, WriteThatFailsPartWayReportsTheStoppedTask) {
    const NativeClipboard exhausted =
        NativeClipboard::create(std::make_shared<ExhaustedProvider>(), store.runtime());
    const auto result = stage_entries(exhausted, history(), {store.id_of("one")});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), AppError(ErrorCode::invalid_input, "Clipboard write task stopped"));
    EXPECT_TRUE(is_recent_write(*exhausted.own_writes, ContentKind::text, sha256_hex("one")));
    // The write lock is free again and the blocking pool still serves writes.
    ASSERT_TRUE(stage_entries(clipboard, history(), {store.id_of("two")}));
    EXPECT_EQ(board().text(), "two");
}

TEST_F(WriterTest, StagingsWriteOneAfterAnotherInArrivalOrder) {
    // Atomic because both threads increment it while the test thread reads it.
    std::atomic<int> finished{0};
    // Holding the lock here keeps both stagings waiting. The contender counts include this holder:
    // 2 means the first thread has queued, 3 that the second has as well. Starting the second
    // thread only after the first has queued is what fixes their order.
    clipboard.write_lock->lock();
    const std::string one = store.id_of("one");
    const std::string two = store.id_of("two");
    std::thread first([&] {
        EXPECT_TRUE(stage_entries(clipboard, history(), {one}));
        ++finished;
    });
    EXPECT_TRUE(test::wait_for_contenders(*clipboard.write_lock, 2));  // the first one queues
    std::thread second([&] {
        EXPECT_TRUE(stage_entries(clipboard, history(), {two}));
        ++finished;
    });
    EXPECT_TRUE(test::wait_for_contenders(*clipboard.write_lock, 3));  // the second behind it
    EXPECT_EQ(board().writes(), 0);
    EXPECT_EQ(finished, 0);
    clipboard.write_lock->unlock();
    first.join();
    second.join();
    EXPECT_EQ(board().writes(), 2);
    // The later write wins the board, so "two" shows that the second thread wrote last; the
    // reverse order would leave "one".
    EXPECT_EQ(board().text(), "two");
}

TEST(NoteWriteTest, PicturesWithSidesBeyond32BitsAreNotRecorded) {
    OwnWrites record;
    note_write(record, ClipboardImage{std::size_t{1} << 32, 1, {}});
    // Cut to 32 bits, a width of 2^32 becomes 0, so a truncated record would match the fingerprint
    // of a 0 by 1 picture.
    EXPECT_FALSE(is_recent_write(record, ContentKind::image, image_fingerprint(0, 1, {})));

    const auto picture = test_picture(2, 2, 9);
    note_write(record, picture);
    EXPECT_TRUE(
        is_recent_write(record, ContentKind::image, image_fingerprint(2, 2, picture.pixels)));
    // The kind is part of the match: the same fingerprint looked up as text is not found.
    EXPECT_FALSE(
        is_recent_write(record, ContentKind::text, image_fingerprint(2, 2, picture.pixels)));
}

TEST_F(WriterTest, CaptureLoopDoesNotStoreTheProgramsOwnWrite) {
    auto registry = std::make_shared<StateRegistry>();
    registry->manage(store.history());
    // The loop gets the very record that the clipboard writes to; with a separate one it would
    // take the staged text for a new copy.
    registry->manage(clipboard.own_writes);
    auto sink = std::make_shared<test::RecordingSink>();
    // Set before the start so that the first look takes it as the baseline and does not store it.
    board().set_text("baseline");
    auto monitor = CaptureMonitor::start({registry, sink, provider}, 15ms);
    ASSERT_TRUE(monitor.has_value());
    ASSERT_TRUE(board().wait_for_reads(2, 10s));

    ASSERT_TRUE(stage_entries(clipboard, history(), {store.id_of("one")}));
    // Counted after staging, so the next read already sees the staged text, and the one after it
    // shows that the look which saw that text has ended.
    const int reads = board().reads();
    ASSERT_TRUE(board().wait_for_reads(reads + 2, 10s));
    (*monitor)->stop();
    EXPECT_EQ(sink->count("history-changed"), 0u);
    EXPECT_EQ(store.entries(), (std::vector<std::string>{"three", "two", "one"}));
}

}  // namespace
}  // namespace qm
