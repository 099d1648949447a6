/*
 * Checks the image store's folder handling: opening it with owner-only access, deciding which
 * paths count as managed, and deleting files that nothing refers to. The folder tests build real
 * directories, links and modes, call the store, then compare the complete set of names left. The
 * final group runs the same cleanup through the history, where the references come from database
 * rows, and checks that a failure on the way deletes nothing.
 */
#include "store/image_store.hpp"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "runtime/block_on.hpp"
#include "runtime/runtime.hpp"
#include "support/history_fixture.hpp"
#include "support/temp_dir.hpp"

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::key_of;
using test::TempDir;

// Comparisons with this value check the error code and the message together.
const AppError storage_failure(ErrorCode::storage_error,
                               "Could not access clipboard image storage");

mode_t mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    // Keeps the permission bits with set-user-ID, set-group-ID and sticky, and drops the file type
    // that st_mode also carries.
    return info.st_mode & 07777;
}

std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    // The iterator leaves out "." and ".." but returns links and subfolders, so the set covers
    // whatever a cleanup may leave.
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// Runs `work` on a thread that cannot bypass file permissions, as an ordinary user's process
// cannot, even when the tests run as root (capabilities belong to the thread).
template <class F>
void without_permission_override(F work) {
    // The thread is joined before the function returns, so capturing `work` by reference is sound,
    // and the reduced capabilities end with the thread.
    std::thread([&] {
        // A pid of 0 means the calling thread.
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        // Version 3 of the interface spreads 64 capability bits over two 32-bit elements, so the
        // kernel needs room for both. The two bits cleared below have numbers under 32 and so lie
        // in the first element.
        __user_cap_data_struct data[2]{};
        // The current sets are read first so that capset changes nothing but the two bits. A
        // failed ASSERT here leaves just this lambda: `work` does not run, and the calling test
        // goes on with a failure recorded.
        ASSERT_EQ(::syscall(SYS_capget, &header, data), 0);
        data[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        ASSERT_EQ(::syscall(SYS_capset, &header, data), 0);
        work();
    }).join();
}

// ---- opening ----

TEST(ImageStoreOpen, CreatesMissingFoldersOwnerOnly) {
    TempDir dir;
    const auto path = dir / "a" / "b" / "history.images";
    auto store = ImageStore::open(path);
    ASSERT_TRUE(store);
    EXPECT_TRUE(fs::is_directory(path));
    EXPECT_EQ(mode_of(path), 0700u);
    // The expected path is made canonical too, because the temporary folder may itself be reached
    // through a link.
    EXPECT_EQ(store->root(), fs::canonical(path));
}

TEST(ImageStoreOpen, RestrictsAnExistingFolderOnEveryOpen) {
    TempDir dir;
    const auto path = dir / "history.images";
    fs::create_directory(path);
    fs::permissions(path, fs::perms(0755));
    // Shows that tightening the mode leaves the folder's contents alone.
    test::write_file(path / "kept.txt", "x");
    ASSERT_TRUE(ImageStore::open(path));
    EXPECT_EQ(mode_of(path), 0700u);
    EXPECT_TRUE(fs::exists(path / "kept.txt"));
}

TEST(ImageStoreOpen, RestrictsAFolderItsOwnerCannotRead) {
    TempDir dir;
    // None of these modes lets the owner list the folder: 0300 allows writing and searching, 0100
    // just searching. Changing the mode needs ownership and not read access, so open() must manage
    // without reading the folder first.
    for (const fs::perms mode : {fs::perms::none, fs::perms(0300), fs::perms(0100)}) {
        const auto path = dir / "history.images";
        fs::create_directory(path);
        fs::permissions(path, mode);
        // With root's override in force the modes would block nothing and the test would prove
        // nothing.
        without_permission_override([&] {
            auto store = ImageStore::open(path);
            ASSERT_TRUE(store) << std::oct << static_cast<int>(mode);
            EXPECT_EQ(store->root(), fs::canonical(path));
        });
        EXPECT_EQ(mode_of(path), 0700u);
        // Frees the name for the next mode; a folder can be removed this way only while it is
        // empty.
        fs::remove(path);
    }
}

TEST(ImageStoreOpen, RefusesLinksAndFilesInTheWay) {
    TempDir dir;
    fs::create_directory(dir / "real");
    // Here the last component is the link, which is refused even though it leads to a real folder.
    // Links further up the path are accepted, as the next test shows.
    fs::create_directory_symlink(dir / "real", dir / "linked.images");
    fs::create_symlink(dir / "missing", dir / "dangling.images");
    test::write_file(dir / "file.images", "not a folder");

    for (const char* name : {"linked.images", "dangling.images", "file.images"}) {
        auto store = ImageStore::open(dir / name);
        ASSERT_FALSE(store) << name;
        EXPECT_EQ(store.error(), storage_failure) << name;
    }
    EXPECT_FALSE(fs::exists(dir / "missing"));  // the dangling link's target is not created
    EXPECT_TRUE(fs::is_regular_file(dir / "file.images"));
}

TEST(ImageStoreOpen, RootIsTheLinkFreePath) {
    TempDir dir;
    fs::create_directory(dir / "data");
    fs::create_directory_symlink(dir / "data", dir / "via-link");
    // The path has a link and a "." above the new folder. Both must be gone from root(), since
    // managed paths are later compared against it.
    auto store = ImageStore::open(dir / "via-link" / "." / "history.images");
    ASSERT_TRUE(store);
    EXPECT_EQ(store->root(), fs::canonical(dir.path()) / "data" / "history.images");
}

// ---- the managed-path check ----

class ManagedPathTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto opened = ImageStore::open(dir / "history.images");
        ASSERT_TRUE(opened);
        // The optional is empty until open() has succeeded, as the fixture is constructed before
        // there is a store to hold.
        store.emplace(std::move(*opened));
    }
    fs::path in_root(const std::string& name) const { return store->root() / name; }

    TempDir dir;
    std::optional<ImageStore> store;
};

TEST_F(ManagedPathTest, AcceptsManagedNamesDirectlyInTheFolder) {
    // Hexadecimal digits count in either case, even mixed within one key; the suffix, as the next
    // test shows, must be lower case.
    const std::string upper = std::string(32, 'A') + std::string(32, 'f');
    for (const std::string& name :
         {key_of('a') + ".png", key_of('0') + "-thumb.png", upper + ".png", upper + "-thumb.png"}) {
        EXPECT_TRUE(check_managed_path(*store, in_root(name))) << name;  // need not exist yet
    }
    // A regular file already under the name makes no difference to the check.
    test::write_file(in_root(key_of('b') + ".png"), "png");
    EXPECT_TRUE(check_managed_path(*store, in_root(key_of('b') + ".png")));
}

TEST_F(ManagedPathTest, RefusesEverythingElse) {
    fs::create_directory(in_root("sub"));
    test::write_file(dir / "target.png", "png");
    // The name is well formed and directly in the folder, so being a link is the sole reason to
    // refuse it.
    fs::create_symlink(dir / "target.png", in_root(key_of('c') + ".png"));

    // The cases cover key length, a non-hexadecimal digit, suffix spelling, place and links.
    // "sub/.." leads back to the folder but is still refused, so the path is not tidied up before
    // the check. The name starting with byte 0xff has 64 bytes before its suffix, so counting
    // bytes would not catch it.
    const fs::path refused[] = {
        in_root(std::string(63, 'a') + ".png"),
        in_root(std::string(65, 'a') + ".png"),
        in_root(std::string(63, 'a') + "g.png"),
        in_root(key_of('a') + ".PNG"),
        in_root(key_of('a') + "-THUMB.png"),
        in_root(key_of('a') + ".png.tmp"),
        in_root(key_of('a')),
        in_root("sub") / (key_of('a') + ".png"),
        fs::path(key_of('a') + ".png"),
        dir / (key_of('a') + ".png"),
        in_root(".."),
        in_root("sub") / ".." / (key_of('a') + ".png"),
        in_root(std::string("\xff") + std::string(63, 'a') + ".png"),
        in_root(key_of('c') + ".png"),  // a link to an existing file
    };
    for (const auto& path : refused) {
        auto checked = check_managed_path(*store, path);
        ASSERT_FALSE(checked) << path;
        EXPECT_EQ(checked.error(), storage_failure) << path;
    }
}

// ---- cleanup of the folder ----

TEST_F(ManagedPathTest, CleanupRemovesManagedAndTemporaryFilesByName) {
    const std::string uuid = "67e55044-10b1-426f-9247-bb680e5fe0c8";
    // The temporary names are a UUID followed by ".tmp", accepted in the hyphenated, upper-case,
    // braced, plain and URN spellings.
    const std::string removed[] = {
        key_of('a') + ".png",
        key_of('a') + "-thumb.png",
        std::string(64, 'F') + ".png",
        uuid + ".tmp",
        "67E55044-10B1-426F-9247-BB680E5FE0C8.tmp",
        "{" + uuid + "}.tmp",
        "67e5504410b1426f9247bb680e5fe0c8.tmp",
        "urn:uuid:" + uuid + ".tmp",
    };
    // Near misses: an upper-case suffix, something after the suffix, a stem that is no UUID or is
    // empty, and a key one digit short. Names like these may belong to somebody else, so cleanup
    // leaves them.
    const std::string kept[] = {
        uuid + ".TMP",
        uuid + ".tmp.bak",
        "not-a-uuid.tmp",
        ".tmp",
        "notes.txt",
        "photo.png",
        std::string(63, 'a') + ".png",
        key_of('a') + ".PNG",
    };
    for (const auto& name : removed) {
        test::write_file(in_root(name), "x");
    }
    for (const auto& name : kept) {
        test::write_file(in_root(name), "x");
    }
    fs::create_directory(in_root("other-folder"));

    // With no references at all, the name alone decides what goes.
    ASSERT_TRUE(store->cleanup({}));
    std::set<std::string> expected(std::begin(kept), std::end(kept));
    expected.insert("other-folder");
    EXPECT_EQ(names_in(store->root()), expected);
}

TEST_F(ManagedPathTest, CleanupKeepsReferencedFilesWhateverTheirName) {
    const auto referenced_png = in_root(key_of('d') + ".png");
    const auto odd = in_root("odd-name.bin");
    // Has a managed name and no reference; its removal shows that the cleanup really ran.
    const auto orphan = in_root(key_of('e') + "-thumb.png");
    for (const auto& path : {referenced_png, odd, orphan}) {
        test::write_file(path, "x");
    }
    ASSERT_TRUE(store->cleanup({path_text(referenced_png), path_text(odd)}));
    EXPECT_EQ(names_in(store->root()),
              (std::set<std::string>{key_of('d') + ".png", "odd-name.bin"}));
}

// Rows of a data folder that was moved or restored elsewhere name their files in the old folder.
TEST_F(ManagedPathTest, CleanupKeepsFilesWhoseNameARowReferencesInAnotherFolder) {
    const auto named = in_root(key_of('d') + ".png");
    const auto orphan = in_root(key_of('e') + ".png");
    for (const auto& path : {named, orphan}) {
        test::write_file(path, "x");
    }
    // The reference shares just its file name with the file in this folder. Matching whole paths
    // would delete a picture that a row still needs.
    ASSERT_TRUE(store->cleanup({"/moved/away/history.images/" + key_of('d') + ".png"}));
    EXPECT_EQ(names_in(store->root()), (std::set<std::string>{key_of('d') + ".png"}));
}

TEST_F(ManagedPathTest, CleanupRemovesDanglingLinksButNeverLinkTargets) {
    test::write_file(dir / "target.png", "precious");
    // Neither link is referenced and both have managed names, so the difference in outcome comes
    // from whether the target exists: the link to a real file stays, the dangling one goes.
    fs::create_symlink(dir / "target.png", in_root(key_of('1') + ".png"));
    fs::create_symlink(dir / "gone.png", in_root(key_of('2') + ".png"));

    ASSERT_TRUE(store->cleanup({}));
    EXPECT_EQ(names_in(store->root()), (std::set<std::string>{key_of('1') + ".png"}));
    EXPECT_EQ(test::read_file(dir / "target.png"), "precious");
}

TEST_F(ManagedPathTest, SubfolderWithAManagedNameFailsTheCleanup) {
    // Cleanup reports a directory under a managed name as a storage error and neither skips it
    // quietly nor empties it.
    fs::create_directory(in_root(key_of('3') + ".png"));
    test::write_file(in_root(key_of('3') + ".png") / "inside.txt", "x");

    auto cleaned = store->cleanup({});
    ASSERT_FALSE(cleaned);
    EXPECT_EQ(cleaned.error(), storage_failure);
    EXPECT_TRUE(fs::exists(in_root(key_of('3') + ".png") / "inside.txt"));

    fs::remove(in_root(key_of('3') + ".png") / "inside.txt");  // even empty, it is not removed
    EXPECT_FALSE(store->cleanup({}));
    EXPECT_TRUE(fs::is_directory(in_root(key_of('3') + ".png")));
}

TEST(CollectImagePaths, TakesBothPathsOfEveryRow) {
    // Each row pairs an image path with its thumbnail path. Both must be collected, or cleanup
    // would treat the missing one as an orphan.
    const std::vector<std::pair<std::string, std::string>> rows{{"/i/a.png", "/i/a-thumb.png"},
                                                                {"/i/b.png", "/i/b-thumb.png"}};
    EXPECT_EQ(collect_image_paths(rows),
              (ReferencedPaths{"/i/a.png", "/i/a-thumb.png", "/i/b.png", "/i/b-thumb.png"}));
}

// ---- orphan cleanup through the history ----

class OrphanCleanupTest : public test::HistoryFixture {};

TEST_F(OrphanCleanupTest, RemovesOnlyFilesThatNoRowReferences) {
    attach_images();
    // The row refers to key a; the files under key b have no row and must go.
    add_image("row-1", key_of('a'), 1000);
    const auto root = history->images->root();
    for (const auto& name : {key_of('a') + ".png", key_of('a') + "-thumb.png", key_of('b') + ".png",
                             key_of('b') + "-thumb.png"}) {
        test::write_file(root / name, "x");
    }
    ASSERT_TRUE(rt::block_on(cleanup_orphan_images(*history)));
    EXPECT_EQ(names_in(root),
              (std::set<std::string>{key_of('a') + ".png", key_of('a') + "-thumb.png"}));
}

TEST_F(OrphanCleanupTest, WithoutAnImageStoreRunsNoQuery) {
    exec("DROP TABLE clipboard_items");  // any query would now fail
    EXPECT_TRUE(rt::block_on(cleanup_orphan_images(*history)));
}

TEST_F(OrphanCleanupTest, QueryFailureDeletesNothing) {
    attach_images();
    // No row refers to this file, so a cleanup that took the failed query for an empty result
    // would delete it.
    test::write_file(history->images->root() / (key_of('a') + ".png"), "x");
    exec("DROP TABLE clipboard_items");
    auto cleaned = rt::block_on(cleanup_orphan_images(*history));
    ASSERT_FALSE(cleaned);
    EXPECT_EQ(cleaned.error(),
              AppError(ErrorCode::storage_error, "Could not update clipboard history"));
    EXPECT_TRUE(fs::exists(history->images->root() / (key_of('a') + ".png")));
}

TEST_F(OrphanCleanupTest, StoppedBlockingPoolReportsTheStoppedTask) {
    attach_images();
    test::write_file(history->images->root() / (key_of('a') + ".png"), "x");
    // Shut down before use, so work handed to it cannot run and cleanup has to report that as an
    // error.
    rt::Runtime stopped(1, 1);
    stopped.shutdown();
    history->runtime = &stopped;
    auto cleaned = rt::block_on(cleanup_orphan_images(*history));
    // Put back before the first ASSERT, which may leave the test early: `stopped` is a local
    // object, and the history would otherwise keep a pointer to it after its end.
    history->runtime = &scoped_runtime.runtime();

    ASSERT_FALSE(cleaned);
    EXPECT_EQ(cleaned.error(), AppError(ErrorCode::invalid_input, "Image cleanup task stopped"));
    EXPECT_TRUE(fs::exists(history->images->root() / (key_of('a') + ".png")));
    // The lock was released: a later cleanup runs.
    EXPECT_TRUE(rt::block_on(cleanup_orphan_images(*history)));
}

}  // namespace
}  // namespace qm
