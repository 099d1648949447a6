/*
 * Checks how ImageStore turns clipboard pictures into files in its folder and reads them back.
 * Each test gets a fresh store on a temporary folder, feeds it encoded bytes through store(), then
 * looks at the returned record and at the folder itself: its names, inodes and decoded contents.
 * The file names come from a fingerprint of the pixels, which is why repeated, partly lost or
 * obstructed files can be tested by building the expected name first. The last tests take
 * write_file_once() and read() directly through their refusals.
 */
#include "store/image_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>

#include "image/image_resize.hpp"
#include "support/image_samples.hpp"
#include "support/temp_dir.hpp"

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

class ImageFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        auto opened = ImageStore::open(dir_ / "history.images");
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use
        // store_ without a null check.
        ASSERT_TRUE(opened);
        store_ = std::make_shared<ImageStore>(std::move(*opened));
    }

    // Lists links and leftover temporary files as well as pictures, so comparing the whole set
    // also shows that nothing extra was left behind.
    std::set<std::string> names() const {
        std::set<std::string> found;
        for (const auto& entry : fs::directory_iterator(store_->root())) {
            found.insert(entry.path().filename().string());
        }
        return found;
    }

    // A file that is written aside and renamed over the old one brings another inode with it, so
    // an unchanged number shows that the file was not replaced. stat() follows links, so for a
    // link this is the target's inode.
    static ino_t inode_of(const std::string& path) {
        struct stat info {};
        EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
        return info.st_ino;
    }

    static RgbaImage decode_file(const std::string& path) {
        auto decoded = decode_with_limits(test::read_bytes(path));
        EXPECT_TRUE(decoded) << path;
        // After a failed decode the empty image lets the calling test go on and fail its own
        // comparison, where dereferencing the empty result would be undefined.
        return decoded ? to_rgba(*decoded) : RgbaImage{};
    }

    // Declared before store_ because members are destroyed in reverse order: the store's last
    // reference here goes before the folder's owner does.
    test::TempDir dir_;
    std::shared_ptr<ImageStore> store_;
};

TEST_F(ImageFiles, StoresTheFullImageAndItsThumbnailUnderTheKey) {
    const RgbaImage picture = test::sample_rgba(30, 20);
    auto stored = store_->store(test::png_of(picture));
    ASSERT_TRUE(stored);
    // The key depends on width, height and RGBA pixels, so the test can work it out without the
    // encoded file.
    const std::string key = image_fingerprint(30, 20, picture.pixels);
    EXPECT_EQ(stored->hash, key);
    EXPECT_EQ(stored->image_path, (store_->root() / (key + ".png")).string());
    EXPECT_EQ(stored->thumbnail_path, (store_->root() / (key + "-thumb.png")).string());
    EXPECT_EQ(stored->width, 30u);
    EXPECT_EQ(stored->height, 20u);
    EXPECT_EQ(names(), (std::set<std::string>{key + ".png", key + "-thumb.png"}));

    EXPECT_EQ(decode_file(stored->image_path), picture);
    const RgbaImage thumbnail = decode_file(stored->thumbnail_path);
    // 30 x 20 is enlarged by min(224/30, 144/20) = 7.2, which gives 216 x 144.
    EXPECT_EQ(thumbnail.width, 216u);
    EXPECT_EQ(thumbnail.height, 144u);
    // A PNG file starts with an 8-byte signature, then the header chunk's length and type (8
    // bytes), width and height (8 bytes). The bit depth is therefore at offset 24 and the colour
    // type at 25.
    const Bytes full_file = test::read_bytes(stored->image_path);
    EXPECT_EQ(full_file[25], 6);  // colour type RGBA
    EXPECT_EQ(full_file[24], 8);  // 8 bits a sample
}

TEST_F(ImageFiles, ThumbnailSizesFollowThePicture) {
    struct Case {
        std::uint32_t width, height, thumb_width, thumb_height;
    };
    // The expected sizes fit a 224 x 144 box and are rounded to whole pixels: 7 x 5 is scaled by
    // 28.8 to 201.6 x 144, so 202 x 144. For 1 x 8192 the width would round to 0 and is held at 1.
    const Case cases[] = {{10, 10, 144, 144},   {1920, 1080, 224, 126}, {1000, 100, 224, 22},
                          {100, 1000, 14, 144}, {7, 5, 202, 144},       {224, 144, 224, 144},
                          {1, 8192, 1, 144},    {8192, 1, 224, 1}};
    for (const Case& c : cases) {
        auto stored = store_->store(test::png_of(test::sample_rgba(c.width, c.height, true)));
        ASSERT_TRUE(stored) << c.width << " x " << c.height;
        EXPECT_EQ(stored->width, c.width);
        EXPECT_EQ(stored->height, c.height);
        const RgbaImage thumbnail = decode_file(stored->thumbnail_path);
        EXPECT_EQ(thumbnail.width, c.thumb_width) << c.width << " x " << c.height;
        EXPECT_EQ(thumbnail.height, c.thumb_height) << c.width << " x " << c.height;
    }
}

TEST_F(ImageFiles, TheThumbnailKeepsTheDecodedLayout) {
    // One channel of 8 bits needs 40 x 40 = 1600 samples. The thumbnail is expected to stay grey
    // while the full image becomes RGBA, so the thumbnail must be scaled from the decoded picture
    // and not from its RGBA conversion.
    const DecodedImage grey{40, 40, 1, 8, std::vector<std::uint8_t>(1600, 90)};
    auto stored = store_->store(test::png_of(grey));
    ASSERT_TRUE(stored);
    EXPECT_EQ(test::read_bytes(stored->thumbnail_path)[25], 0);  // grey
    EXPECT_EQ(test::read_bytes(stored->image_path)[25], 6);      // RGBA
}

TEST_F(ImageFiles, StoringAgainWritesNothing) {
    const Bytes png = test::png_of(test::sample_rgba(16, 16));
    auto first = store_->store(png);
    ASSERT_TRUE(first);
    const ino_t full = inode_of(first->image_path);
    const ino_t thumb = inode_of(first->thumbnail_path);
    auto second = store_->store(png);
    ASSERT_TRUE(second);
    // The second call must return the same record even though it finds both files present.
    EXPECT_EQ(*second, *first);
    EXPECT_EQ(inode_of(first->image_path), full);
    EXPECT_EQ(inode_of(first->thumbnail_path), thumb);
    EXPECT_EQ(names().size(), 2u);
}

TEST_F(ImageFiles, ALostThumbnailIsWrittenAgainAlone) {
    const Bytes png = test::png_of(test::sample_rgba(16, 16));
    auto first = store_->store(png);
    ASSERT_TRUE(first);
    const ino_t full = inode_of(first->image_path);
    // Each of the two files is checked for on its own: the missing thumbnail is written again, and
    // the full image beside it keeps its inode.
    fs::remove(first->thumbnail_path);
    ASSERT_TRUE(store_->store(png));
    EXPECT_TRUE(fs::exists(first->thumbnail_path));
    EXPECT_EQ(inode_of(first->image_path), full);
    EXPECT_EQ(names().size(), 2u);
}

TEST_F(ImageFiles, AStrayFileUnderTheKeysNameIsKept) {
    const RgbaImage picture = test::sample_rgba(8, 8);
    const std::string key = image_fingerprint(8, 8, picture.pixels);
    const fs::path stray = store_->root() / (key + ".png");
    // The name alone decides that the full image is already there. Its content is not compared, so
    // store() succeeds, leaves this text in place and still writes the thumbnail.
    test::write_file(stray, "not this picture");
    auto stored = store_->store(test::png_of(picture));
    ASSERT_TRUE(stored);
    EXPECT_EQ(test::read_file(stray), "not this picture");
    EXPECT_TRUE(fs::exists(stored->thumbnail_path));
}

TEST_F(ImageFiles, ADanglingLinkUnderTheKeysNameIsReplacedByTheFile) {
    const RgbaImage picture = test::sample_rgba(8, 8);
    const std::string key = image_fingerprint(8, 8, picture.pixels);
    const fs::path thumbnail = store_->root() / (key + "-thumb.png");
    // The link's target does not exist, so an existence check that follows links finds nothing
    // here. The new file has to take the place of the link itself; writing through it would create
    // the file outside the store's folder.
    fs::create_symlink(dir_ / "gone", thumbnail);
    auto stored = store_->store(test::png_of(picture));
    ASSERT_TRUE(stored);
    EXPECT_FALSE(fs::is_symlink(thumbnail));
    EXPECT_EQ(decode_file(stored->thumbnail_path).width, 144u);
    EXPECT_EQ(names().size(), 2u);
}

TEST_F(ImageFiles, TheSamePictureInAnotherFormatIsOneImage) {
    const RgbaImage picture = test::sample_rgba(12, 10);
    auto from_png = store_->store(test::png_of(picture));
    auto from_tiff = store_->store(test::tiff_of(picture));
    ASSERT_TRUE(from_png);
    ASSERT_TRUE(from_tiff);
    // Equal records mean equal hashes and paths: the key is taken from the decoded pixels, so the
    // container format does not matter.
    EXPECT_EQ(*from_png, *from_tiff);
    EXPECT_EQ(names().size(), 2u);
}

TEST_F(ImageFiles, ARefusedPictureWritesNothing) {
    // 5000 x 5000 is 25 million pixels, over the limit, and the error must name that limit and not
    // report a damaged picture.
    auto stored = store_->store(test::png_header_only(5000, 5000));
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error(), AppError::from("Clipboard image exceeds the 16 megapixel limit"));
    stored = store_->store(Bytes{'n', 'o', 'p', 'e'});
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error(), AppError::from("Invalid image"));
    EXPECT_TRUE(names().empty());
}

TEST_F(ImageFiles, WriteFileOnceRefusesUnmanagedPathsAndCleansUpAfterFailure) {
    const RgbaImage picture = test::sample_rgba(4, 4);
    // 64 hexadecimal digits give a well-formed managed name, so the refusals below that use it
    // come from the folder, the link or the encoder.
    const std::string key(64, 'a');
    const AppError storage = AppError::storage(image_storage_message);
    // Not a managed name, or not directly in the folder.
    EXPECT_EQ(write_file_once(*store_, view_of(picture), store_->root() / "picture.png").error(),
              storage);
    EXPECT_EQ(write_file_once(*store_, view_of(picture), dir_ / (key + ".png")).error(), storage);
    // A managed name that is a link to an existing file.
    test::write_file(dir_ / "target", "x");
    // Unlike a dangling link, which store() replaces, a link that leads to an existing file is
    // refused and stays.
    fs::create_symlink(dir_ / "target", store_->root() / (key + ".png"));
    EXPECT_EQ(write_file_once(*store_, view_of(picture), store_->root() / (key + ".png")).error(),
              storage);
    // The encoder fails part-way: the temporary file is removed.
    const std::vector<std::uint8_t> short_samples(7, 0);
    // A 4 x 4 image with 4 channels of 8 bits needs 64 bytes, but 7 are supplied.
    const ImageView broken{4, 4, 4, 8, short_samples};
    EXPECT_EQ(write_file_once(*store_, broken, store_->root() / (key + "-thumb.png")).error(),
              storage);
    // Just the link made above remains: neither a temporary file nor a partial thumbnail.
    EXPECT_EQ(names(), (std::set<std::string>{key + ".png"}));
}

TEST_F(ImageFiles, ReadGivesTheStoredPixelsBack) {
    const RgbaImage picture = test::sample_rgba(21, 13);
    auto stored = store_->store(test::png_of(picture));
    ASSERT_TRUE(stored);
    auto read = store_->read(stored->image_path);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, picture);
}

TEST_F(ImageFiles, ReadRefusesWhatIsNotAStoredImage) {
    const AppError storage = AppError::storage(image_storage_message);
    const std::string key(64, 'b');
    // This file exists, so its refusal below is due to its place outside the folder and not to
    // absence.
    test::write_file(dir_ / (key + "-thumb.png"), "outside");
    struct Case {
        std::string name;
        std::string path;
        AppError expected;
    };
    const fs::path root = store_->root();
    test::write_file(root / (key + ".png"), "plain text, not a picture");
    const std::string big = std::string(64, 'c') + ".png";
    // The comma operator creates the file before resize_file() runs, which needs an existing one.
    // Growing it by resizing fills it with zeros without writing them out.
    fs::resize_file((test::write_file(root / big, ""), root / big), max_encoded_image_bytes + 1);
    const std::string exact = std::string(64, 'd') + ".png";
    fs::resize_file((test::write_file(root / exact, ""), root / exact), max_encoded_image_bytes);
    // The two errors show how far read() got: a storage error means the path or size was refused,
    // while "Invalid image" means the bytes reached the decoder. The limit is inclusive, so a file
    // of exactly that size fails only in decoding.
    const Case cases[] = {
        {"outside the folder", (dir_ / (key + "-thumb.png")).string(), storage},
        {"relative", key + ".png", storage},
        {"not a managed name", (root / "notes.png").string(), storage},
        {"missing", (root / (std::string(64, 'e') + ".png")).string(), storage},
        {"over 64 MiB", (root / big).string(), storage},
        {"exactly 64 MiB of zeros", (root / exact).string(), AppError::from("Invalid image")},
        {"not a picture", (root / (key + ".png")).string(), AppError::from("Invalid image")},
    };
    for (const Case& c : cases) {
        auto read = store_->read(c.path);
        ASSERT_FALSE(read) << c.name;
        EXPECT_EQ(read.error(), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace qm
