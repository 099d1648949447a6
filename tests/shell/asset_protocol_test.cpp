// The asset protocol serves thumbnails of the image folder and nothing else.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "shell/web/asset_service.hpp"
#include "support/scoped_runtime.hpp"
#include "support/shell_harness.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app_context.hpp"

namespace qm {
namespace {

namespace fs = std::filesystem;

// Percent-encodes every byte outside the unreserved set, slashes included, so "/a b" becomes
// "%2Fa%20b" and a whole absolute path travels as one URL segment. Callers put the leading "/" of
// the request path in front themselves.
std::string encode(const std::string& path) {
    std::string out;
    const char* hex = "0123456789ABCDEF";
    // The bytes must be unsigned: a negative char would be undefined behaviour in isalnum and
    // would give a negative index into `hex`.
    for (const unsigned char c : path) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out += '%';
            // High half first, then low: 0x2F gives hex[2] and hex[15], so "%2F".
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Replaces whatever the file held. The stream is a temporary that closes at the end of the
// statement, so the bytes are on file before the next line runs. The parent folder must exist
// already, and a failed open goes unreported.
void write(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Builds a fresh tree for each test. Each kind of file has its own text, so a body that leaks
// shows which file it came from.
class AssetServiceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(images_);
        write(images_ / "abc-thumb.png", "thumb");
        write(images_ / "abc.png", "full");
        write(images_ / "abc-thumb.png.tmp", "partial");
        write(images_ / "x.tmp", "partial");
        write(dir_.path() / "history.sqlite", "database");
        write(dir_.path() / "outside-thumb.png", "outside");
        // A directory whose name ends like a thumbnail's: the name alone must not be enough to be
        // served.
        fs::create_directories(images_ / "folder-thumb.png");
        fs::create_directories(images_ / "sub");
        write(images_ / "sub" / "deep-thumb.png", "deep");
        // Two links named like thumbnails lead to files that must stay refused, while alias.png
        // lacks the ending but leads to a real thumbnail. Together they show that the link's
        // target decides.
        fs::create_symlink(dir_.path() / "outside-thumb.png", images_ / "link-out-thumb.png");
        fs::create_symlink(images_ / "abc.png", images_ / "to-full-thumb.png");
        fs::create_symlink(images_ / "abc-thumb.png", images_ / "alias.png");
        ::mkfifo((images_ / "fifo-thumb.png").c_str(), 0600);
    }

    // Takes the path as it stands in the URL, still encoded, and asks the service directly,
    // without a web view. The temporary folder plays the data directory.
    shell::SchemeResponse serve(const std::string& raw_path) {
        const auto context = test::app_context({});
        return shell::serve_asset(context.asset_scope, dir_.path(), raw_path);
    }

    // Must stay declared before `images_`, whose initializer reads its path.
    test::TempDir dir_;
    fs::path images_ = dir_.path() / "history.images";
};

TEST_F(AssetServiceTest, ServesOnlyThumbnailsDirectlyInTheImageFolder) {
    const std::string folder = images_.string();
    struct Case {
        std::string name;
        std::string raw_path;
        int status;
    };
    // Some refused paths lead to the good thumbnail itself: the "." and ".." steps are refused for
    // their spelling. "%00" and "%G7" are added after encode(), which would turn their "%" into
    // "%25". "%252F" decodes once to a literal "%2F", naming a file that doesn't exist, hence 404;
    // a second decoding would find the thumbnail.
    const Case cases[] = {
        {"thumbnail", "/" + encode(folder + "/abc-thumb.png"), 200},
        {"slashes left unencoded", folder + "/abc-thumb.png", 200},
        {"link to a thumbnail under another name", "/" + encode(folder + "/alias.png"), 200},
        {"full image", "/" + encode(folder + "/abc.png"), 403},
        {"temporary file", "/" + encode(folder + "/x.tmp"), 403},
        {"temporary thumbnail", "/" + encode(folder + "/abc-thumb.png.tmp"), 403},
        {"database", "/" + encode(dir_.path().string() + "/history.sqlite"), 403},
        {"thumbnail outside the folder", "/" + encode(dir_.path().string() + "/outside-thumb.png"),
         403},
        {"parent step", "/" + encode(folder + "/../history.images/abc-thumb.png"), 403},
        {"current step", "/" + encode(folder + "/./abc-thumb.png"), 403},
        {"parent step to the database", "/" + encode(folder + "/../history.sqlite"), 403},
        {"NUL", "/" + encode(folder + "/abc-thumb.png") + "%00.png", 403},
        {"relative path", "/" + encode("history.images/abc-thumb.png"), 404},
        {"malformed escape", "/" + encode(folder) + "%2Fabc-thumb.pn%G7", 403},
        {"double-encoded slash", "/" + encode(folder) + "%252Fabc-thumb.png", 404},
        {"link leading out", "/" + encode(folder + "/link-out-thumb.png"), 403},
        {"link to a full image", "/" + encode(folder + "/to-full-thumb.png"), 403},
        {"directory", "/" + encode(folder + "/folder-thumb.png"), 403},
        {"subfolder", "/" + encode(folder + "/sub/deep-thumb.png"), 403},
        {"named pipe", "/" + encode(folder + "/fifo-thumb.png"), 403},
        {"missing thumbnail", "/" + encode(folder + "/none-thumb.png"), 404},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto response = serve(c.raw_path);
        EXPECT_EQ(response.status, c.status);
        if (c.status == 200) {
            EXPECT_EQ(response.body, "thumb");
            EXPECT_EQ(response.content_type, "image/png");
        } else {
            // An error body must not carry any of the texts SetUp wrote to files that are off
            // limits.
            for (const char* secret : {"full", "partial", "database", "outside", "deep"}) {
                EXPECT_EQ(response.body.find(secret), std::string::npos);
            }
        }
    }
}

// A thumbnail is at most a few hundred kilobytes: a larger file in the image folder (planted
// there, say, at a gigabyte) is refused without being read.
TEST_F(AssetServiceTest, FilesLargerThanAnyThumbnailAreRefused) {
    const auto file = images_ / "large-thumb.png";
    // The limit is inclusive: a file of exactly max_asset_bytes is served, one byte more is not.
    const std::pair<std::uintmax_t, int> cases[] = {
        {shell::max_asset_bytes, 200},
        {shell::max_asset_bytes + 1, 403},
        {std::uintmax_t{1} << 30, 403},
    };
    for (const auto& [size, status] : cases) {
        SCOPED_TRACE(size);
        // Empties the file left by the previous round, so that resize_file always grows it from
        // nothing.
        write(file, "");
        fs::resize_file(file, size);  // sparse: no disk space taken
        const auto response = serve("/" + encode(file.string()));
        EXPECT_EQ(response.status, status);
        // A refusal's body has the length of "forbidden", 9 bytes, whatever the size of the file.
        EXPECT_EQ(response.body.size(), status == 200 ? size : std::strlen("forbidden"));
    }
}

TEST_F(AssetServiceTest, NothingIsServedBeforeTheImageFolderExists) {
    // Undoes what SetUp made. With no folder the answer is 404, as for a missing thumbnail, not
    // 403.
    fs::remove_all(images_);
    EXPECT_EQ(serve("/" + encode(images_.string() + "/abc-thumb.png")).status, 404);
}

// The page loads a thumbnail through convertFileSrc and cannot load anything else.
TEST(AssetProtocolInPageTest, ThePageLoadsThumbnailsOnly) {
    // Checked before anything is written, since the test creates and finally removes a folder
    // below this path.
    const char* data_home = std::getenv("XDG_DATA_HOME");
    ASSERT_NE(data_home, nullptr);
    const fs::path images = fs::path(data_home) / "org.quillmarch.app" / "history.images";
    fs::create_directories(images);
    const std::vector<std::uint8_t> png = {
        0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48,
        0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00,
        0x00, 0x1F, 0x15, 0xC4, 0x89, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x44, 0x41, 0x54, 0x78,
        0x9C, 0x63, 0xF8, 0xCF, 0xC0, 0xF0, 0x1F, 0x00, 0x05, 0x00, 0x01, 0xFF, 0x89, 0x99,
        0x3D, 0x1D, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
    // Both files get the same valid image, so if good.png is refused the cause is its name, not
    // its content.
    for (const char* name : {"good-thumb.png", "good.png"}) {
        std::ofstream(images / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(png.data()),
                   static_cast<std::streamsize>(png.size()));
    }
    test::ScopedRuntime runtime;
    test::ShellHarness shell(runtime.runtime());
    shell.run([&] {
        // Resolves on load and on error alike, so a refusal comes back as a value instead of
        // leaving eval waiting. The path goes into a single-quoted script string unescaped, so it
        // must hold no quote or backslash.
        const auto load = [&](const fs::path& path) {
            const std::string script =
                "return await new Promise(resolve => { const i = new Image();"
                "  i.onload = () => resolve('loaded ' + i.naturalWidth);"
                "  i.onerror = () => resolve('refused');"
                "  i.src = window.__QUILLMARCH__.convertFileSrc('" +
                path.string() + "'); });";
            return shell.eval(script);
        };
        // eval gives the result as JSON text, hence the quotes inside the expected string. The 1
        // is the image's natural width, which shows that the page decoded it.
        EXPECT_EQ(load(images / "good-thumb.png"), "\"loaded 1\"");
        EXPECT_EQ(load(images / "good.png"), "\"refused\"");
        // Joining paths with "/" does not normalize them, so ".." reaches the service although the
        // path leads to the thumbnail loaded above.
        EXPECT_EQ(load(images / ".." / "history.images" / "good-thumb.png"), "\"refused\"");
    });
    // Removes the application's whole data folder, not just the images, so that later tests in the
    // same data home start without it.
    fs::remove_all(images.parent_path());
}

}  // namespace
}  // namespace qm
