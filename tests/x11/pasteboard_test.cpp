#include "x11/pasteboard.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "clipboard_probe.hpp"
#include "image/image_codec.hpp"
#include "over_limit_pictures.hpp"
#include "support/x_display.hpp"

namespace qm {
namespace {

using Clock = std::chrono::steady_clock;
using test::xclip_out;

// The failures of a read that gave up on the clipboard's owner: it fell silent for the quiet
// time, or it kept answering past the read's total time.
constexpr std::string_view owner_silent = "the clipboard owner does not answer";
constexpr std::string_view owner_too_slow = "the clipboard owner takes too long";

// Why a pasteboard call failed, or "succeeded".
template <class T>
std::string failure(const std::expected<T, PasteboardError>& result) {
    return result ? "succeeded" : result.error().what;
}

// xclip -i, returning once xclip owns the clipboard.
bool xclip_in(std::string_view data, const std::string& target = {}) {
    test::OwnerWatch watch;
    return test::xclip_in(data, target).exit_code == 0 && watch.wait_for_change();
}

std::shared_ptr<Pasteboard> open_pasteboard() {
    x11::PasteboardProvider provider;
    auto pasteboard = provider.general_pasteboard();
    if (pasteboard == nullptr) {
        ADD_FAILURE() << "no pasteboard on the test display";
    }
    return pasteboard;
}

// Bytes that are not a repetition of one short pattern, so chunks sent out of order would show.
std::string numbered_text(std::size_t size) {
    std::string text;
    text.reserve(size + 16);
    for (std::size_t line = 0; text.size() < size; ++line) {
        text += "line " + std::to_string(line) + " \xC3\xA9\n";
    }
    text.resize(size);
    if (!text.empty() && static_cast<unsigned char>(text.back()) == 0xC3) {
        text.back() = '.';  // keep the text well-formed where the cut split a character
    }
    return text;
}

PasteboardImage gradient(std::size_t width, std::size_t height) {
    PasteboardImage image{width, height, std::vector<std::uint8_t>(width * height * 4)};
    for (std::size_t y = 0; y < height; ++y) {
        for (std::size_t x = 0; x < width; ++x) {
            auto* pixel = &image.pixels[(y * width + x) * 4];
            pixel[0] = static_cast<std::uint8_t>(x * 7 + y);
            pixel[1] = static_cast<std::uint8_t>(y * 3);
            pixel[2] = static_cast<std::uint8_t>((x ^ y) & 0xFF);
            pixel[3] = static_cast<std::uint8_t>(255 - (x + y) % 200);
        }
    }
    return image;
}

std::string png_of(const PasteboardImage& image) {
    auto png = encode_png(RgbaImage{static_cast<std::uint32_t>(image.width),
                                    static_cast<std::uint32_t>(image.height), image.pixels});
    EXPECT_TRUE(png.has_value());
    return png ? std::string(png->begin(), png->end()) : std::string();
}

RgbaImage decode_bytes(const std::string& bytes) {
    auto decoded = decode_with_limits(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    EXPECT_TRUE(decoded.has_value()) << (decoded ? "" : decoded.error().message);
    return decoded ? to_rgba(*decoded) : RgbaImage{};
}

// A 24-bit bottom-up BMP of the image's colours (alpha dropped).
std::string bmp_of(const PasteboardImage& image) {
    const std::size_t row = (image.width * 3 + 3) / 4 * 4;
    const std::size_t size = 54 + row * image.height;
    std::string bmp(size, '\0');
    const auto put = [&](std::size_t at, std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            bmp[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
        }
    };
    bmp[0] = 'B';
    bmp[1] = 'M';
    put(2, static_cast<std::uint32_t>(size), 4);
    put(10, 54, 4);
    put(14, 40, 4);
    put(18, static_cast<std::uint32_t>(image.width), 4);
    put(22, static_cast<std::uint32_t>(image.height), 4);
    put(26, 1, 2);
    put(28, 24, 2);
    put(34, static_cast<std::uint32_t>(row * image.height), 4);
    for (std::size_t y = 0; y < image.height; ++y) {
        const std::size_t out_row = 54 + (image.height - 1 - y) * row;
        for (std::size_t x = 0; x < image.width; ++x) {
            const auto* pixel = &image.pixels[(y * image.width + x) * 4];
            bmp[out_row + x * 3 + 0] = static_cast<char>(pixel[2]);
            bmp[out_row + x * 3 + 1] = static_cast<char>(pixel[1]);
            bmp[out_row + x * 3 + 2] = static_cast<char>(pixel[0]);
        }
    }
    return bmp;
}

std::uint32_t crc32_of(std::string_view bytes) {
    std::uint32_t crc = 0xFFFFFFFF;
    for (const char c : bytes) {
        crc ^= static_cast<unsigned char>(c);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc >> 1) ^ (0xEDB88320 & (0U - (crc & 1)));
        }
    }
    return ~crc;
}

void release_clipboard() {
    // A handle that takes the clipboard and is destroyed leaves it without an owner.
    auto pasteboard = open_pasteboard();
    ASSERT_TRUE(pasteboard->write_text("going").has_value());
}

TEST(X11Pasteboard, NoDisplayGivesNoPasteboard) {
    x11::PasteboardProvider provider(":9999");
    EXPECT_EQ(provider.general_pasteboard(), nullptr);
}

TEST(X11Pasteboard, TextWeWriteIsReadByXclip) {
    struct Case {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"ascii", "hello clipboard"},
        {"unicode", "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\nline two"},
        {"incremental 5 MiB", numbered_text(5 * 1024 * 1024)},
    };
    auto pasteboard = open_pasteboard();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(pasteboard->write_text(c.text).has_value());
        const auto out = xclip_out();
        ASSERT_EQ(out.exit_code, 0);
        EXPECT_TRUE(out.output == c.text) << "got " << out.output.size() << " bytes";
    }
}

TEST(X11Pasteboard, TextWeWriteIsOfferedUnderEveryTextTarget) {
    auto pasteboard = open_pasteboard();
    ASSERT_TRUE(pasteboard->write_text("caf\xC3\xA9 \xE2\x82\xAC").has_value());
    EXPECT_EQ(xclip_out("UTF8_STRING").output, "caf\xC3\xA9 \xE2\x82\xAC");
    EXPECT_EQ(xclip_out("text/plain;charset=utf-8").output, "caf\xC3\xA9 \xE2\x82\xAC");
    // STRING is Latin-1: the euro sign has no place there.
    EXPECT_EQ(xclip_out("STRING").output, "caf\xE9 ?");
    const auto targets = xclip_out("TARGETS").output;
    for (const char* name : {"TARGETS", "UTF8_STRING", "text/plain;charset=utf-8", "STRING"}) {
        EXPECT_NE(targets.find(name), std::string::npos) << name;
    }
    EXPECT_EQ(targets.find("image/png"), std::string::npos);
}

TEST(X11Pasteboard, TextFromXclipIsReadByUs) {
    struct Case {
        const char* name;
        std::string given;
        std::string target;
        std::string expected;
    };
    const std::string large = numbered_text(5 * 1024 * 1024);
    const std::string over_capture_bound = numbered_text(4'194'305);
    const Case cases[] = {
        {"ascii", "copied elsewhere", "", "copied elsewhere"},
        {"incremental 5 MiB", large, "", large},
        {"one byte over the capture bound", over_capture_bound, "", over_capture_bound},
        {"NUL kept, ill-formed UTF-8 replaced", std::string("a\0b\xFF\xC3(c\xED\xA0\x80", 10), "",
         std::string("a\0b\xEF\xBF\xBD\xEF\xBF\xBD(c\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", 20)},
        {"only text/plain;charset=utf-8", "caf\xC3\xA9", "text/plain;charset=utf-8", "caf\xC3\xA9"},
        {"only STRING, which is Latin-1", "caf\xE9", "STRING", "caf\xC3\xA9"},
    };
    auto pasteboard = open_pasteboard();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(xclip_in(c.given, c.target));
        const auto text = pasteboard->read_text();
        ASSERT_TRUE(text.has_value()) << text.error().what;
        EXPECT_TRUE(**text == c.expected) << "got " << (*text)->size() << " bytes";
    }
}

std::string text_of(Pasteboard& pasteboard) {
    const auto text = pasteboard.read_text();
    return text ? **text : "failed: " + text.error().what;
}

TEST(X11Pasteboard, UnchangedOwnerIsAskedOnceUntilItTakesTheClipboardAgain) {
    test::CountingOwner owner("first");
    auto pasteboard = open_pasteboard();
    // A read made while the connection still has the previous reply in hand asks again rather
    // than trust its count: reads until one is answered without asking the owner.
    const auto settle = [&](const auto& read) {
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        for (;;) {
            const int asked = owner.requests();
            read();
            if (owner.requests() == asked) {
                return true;
            }
            if (Clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    };
    const auto first = pasteboard->read_text();
    ASSERT_TRUE(first.has_value()) << first.error().what;
    EXPECT_EQ(**first, "first");
    EXPECT_GT(owner.requests(), 0);
    ASSERT_TRUE(settle([&] { return pasteboard->read_text(); })) << "the owner is always asked";
    const auto kept = pasteboard->read_text();
    ASSERT_TRUE(kept.has_value());
    const int asked = owner.requests();
    for (int read = 0; read < 5; ++read) {
        const auto again = pasteboard->read_text();
        ASSERT_TRUE(again.has_value());
        EXPECT_EQ(again->get(), kept->get());  // the same text, not a copy
    }
    EXPECT_EQ(owner.requests(), asked);
    // The owner has no picture: that answer is kept in the same way.
    EXPECT_FALSE(pasteboard->read_image().has_value());
    ASSERT_TRUE(settle([&] { return pasteboard->read_image(); })) << "the owner is always asked";
    const int asked_with_image = owner.requests();
    EXPECT_FALSE(pasteboard->read_image().has_value());
    EXPECT_EQ(owner.requests(), asked_with_image);

    // The same window taking the clipboard again counts as a change.
    owner.take_again("second");
    EXPECT_EQ(text_of(*pasteboard), "second");
    EXPECT_GT(owner.requests(), asked_with_image);
}

TEST(X11Pasteboard, OwnerChangesByOtherClientsAndOurOwnWritesAreSeen) {
    auto reader = open_pasteboard();
    auto writer = open_pasteboard();
    for (const std::string text : {"one", "two", "three"}) {
        SCOPED_TRACE(text);
        // Read at once after the change: by the time another client could see it, its
        // notification has reached the reading handle, which then does not answer from before.
        ASSERT_TRUE(xclip_in(text));
        EXPECT_EQ(text_of(*reader), text);
        ASSERT_TRUE(writer->write_text(text + " staged").has_value());
        EXPECT_EQ(text_of(*reader), text + " staged");
        // Through the writing handle itself, at once.
        const auto own = writer->read_text();
        ASSERT_TRUE(own.has_value());
        EXPECT_EQ(**own, text + " staged");
    }
    // An owner that goes away: the server drops its ownership once it has seen the connection
    // close, a moment after the handle is gone.
    release_clipboard();
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (reader->read_text().has_value() && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_FALSE(reader->read_text().has_value()) << "an owner that went away still answers";
}

TEST(X11Pasteboard, WithoutXFixesEveryReadAsksTheOwner) {
    // (This Xvfb aborts when a client disconnects; every connection here outlives the reads.)
    const test::XvfbServer server({"-extension", "XFIXES"});
    test::CountingOwner owner("plain", server.display());
    x11::PasteboardProvider provider(server.display());
    auto pasteboard = provider.general_pasteboard();
    ASSERT_NE(pasteboard, nullptr);
    int asked = owner.requests();
    for (int read = 0; read < 3; ++read) {
        const auto text = pasteboard->read_text();
        ASSERT_TRUE(text.has_value()) << text.error().what;
        EXPECT_EQ(**text, "plain");
        EXPECT_GT(owner.requests(), asked);
        asked = owner.requests();
    }
}

TEST(X11Pasteboard, AnUnchangedPictureIsHandedOutAgain) {
    auto pasteboard = open_pasteboard();
    const auto image = gradient(300, 200);
    ASSERT_TRUE(xclip_in(png_of(image), "image/png"));
    const auto first = pasteboard->read_image();
    ASSERT_TRUE(first.has_value()) << first.error().what;
    const auto again = pasteboard->read_image();
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->get(), first->get());
}

TEST(X11Pasteboard, PicturesOverTheCaptureLimitsAreStillRead) {
    auto pasteboard = open_pasteboard();
    for (const auto& picture : test::over_limit_pictures) {
        SCOPED_TRACE(picture.name);
        ASSERT_TRUE(xclip_in(picture.png(), "image/png"));
        const auto read = pasteboard->read_image();
        ASSERT_TRUE(read.has_value()) << read.error().what;
        EXPECT_EQ((*read)->width, picture.width);
        EXPECT_EQ((*read)->height, picture.height);
        EXPECT_EQ((*read)->pixels.size(), std::size_t{picture.width} * picture.height * 4);
    }
}

TEST(X11Pasteboard, ImageWeWriteIsReadByXclipAsPng) {
    auto pasteboard = open_pasteboard();
    for (const auto& image : {gradient(37, 21), gradient(3840, 2160)}) {
        SCOPED_TRACE(image.width);
        ASSERT_TRUE(pasteboard->write_image(image).has_value());
        const auto out = xclip_out("image/png");
        ASSERT_EQ(out.exit_code, 0);
        const auto decoded = decode_bytes(out.output);
        EXPECT_EQ(decoded.width, image.width);
        EXPECT_EQ(decoded.height, image.height);
        EXPECT_TRUE(decoded.pixels == image.pixels);
        EXPECT_NE(xclip_out("TARGETS").output.find("image/png"), std::string::npos);
    }
}

TEST(X11Pasteboard, ImageFromXclipIsReadByUs) {
    auto pasteboard = open_pasteboard();
    // The second picture differs from the first in one pixel only: a read must not hand back
    // the pixels of an earlier picture.
    auto changed = gradient(64, 48);
    changed.pixels[1000] ^= 0x55;
    for (const auto& image : {gradient(64, 48), changed, gradient(3840, 2160)}) {
        SCOPED_TRACE(image.width);
        ASSERT_TRUE(xclip_in(png_of(image), "image/png"));
        const auto read = pasteboard->read_image();
        ASSERT_TRUE(read.has_value()) << read.error().what;
        EXPECT_EQ((*read)->width, image.width);
        EXPECT_EQ((*read)->height, image.height);
        EXPECT_TRUE((*read)->pixels == image.pixels);
    }
}

TEST(X11Pasteboard, ImageOfferedOnlyAsBmpIsRead) {
    auto image = gradient(19, 7);
    for (std::size_t i = 3; i < image.pixels.size(); i += 4) {
        image.pixels[i] = 255;  // BMP carries no alpha here
    }
    auto pasteboard = open_pasteboard();
    ASSERT_TRUE(xclip_in(bmp_of(image), "image/bmp"));
    const auto read = pasteboard->read_image();
    ASSERT_TRUE(read.has_value()) << read.error().what;
    EXPECT_EQ((*read)->width, 19u);
    EXPECT_EQ((*read)->height, 7u);
    EXPECT_TRUE((*read)->pixels == image.pixels);
}

TEST(X11Pasteboard, ImageReadFailsCleanlyOnBadOrMissingImages) {
    // A well-formed PNG header that claims 100,000 x 100,000 pixels, and no image data.
    std::string huge_header("\x89PNG\r\n\x1a\n\x00\x00\x00\x0dIHDR", 16);
    huge_header += std::string("\x00\x01\x86\xa0\x00\x01\x86\xa0\x08\x06\x00\x00\x00", 13);
    const std::uint32_t crc = crc32_of(std::string_view(huge_header).substr(12));
    for (int shift = 24; shift >= 0; shift -= 8) {
        huge_header.push_back(static_cast<char>((crc >> shift) & 0xFF));
    }
    struct Case {
        const char* name;
        std::string bytes;
        std::string target;
    };
    const Case cases[] = {
        {"garbage as image/png", "this is not a picture at all", "image/png"},
        {"truncated PNG", png_of(gradient(40, 40)).substr(0, 60), "image/png"},
        {"oversized PNG header", huge_header, "image/png"},
        {"only text", "just text", ""},
    };
    auto pasteboard = open_pasteboard();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(xclip_in(c.bytes, c.target));
        // It fails on what the owner sent, not by waiting for more.
        const auto why = failure(pasteboard->read_image());
        EXPECT_NE(why, "succeeded");
        EXPECT_NE(why, owner_silent);
    }
}

// Each of a read's two deadlines fails it with a kind of its own, which the pasteboard reports in
// a text of its own: the quiet time's failure is told apart without timing the read. Both are the
// client's own timers, so a read gives up no sooner than its deadline (on a slow machine later).
TEST(X11Pasteboard, ReadsFailOnTheQuietTimeWhenTheOwnerNeverAnswers) {
    auto pasteboard = open_pasteboard();
    const test::SilentOwner owner;
    for (const bool image : {false, true}) {
        SCOPED_TRACE(image ? "image" : "text");
        const auto started = Clock::now();
        const auto why =
            image ? failure(pasteboard->read_image()) : failure(pasteboard->read_text());
        EXPECT_EQ(why, owner_silent);
        EXPECT_GE(Clock::now() - started, test::read_silence());
    }
}

TEST(X11Pasteboard, ReadFailsOnTheQuietTimeWhenAnOwnerFallsSilentDuringAnIncrementalTransfer) {
    auto pasteboard = open_pasteboard();
    for (const int chunks : {0, 2}) {
        SCOPED_TRACE(chunks);
        const test::StalledIncrOwner owner(chunks);
        const auto started = Clock::now();
        EXPECT_EQ(failure(pasteboard->read_text()), owner_silent);
        EXPECT_GE(Clock::now() - started, test::read_silence());
    }
}

// Chunks a tenth of the quiet time apart keep the read alive until its total time is up.
TEST(X11Pasteboard, ReadFailsOnTheTotalTimeWhenTheOwnerNeverFinishes) {
    auto pasteboard = open_pasteboard();
    const test::TricklingIncrOwner owner(test::read_silence() / 10);
    const auto started = Clock::now();
    EXPECT_EQ(failure(pasteboard->read_text()), owner_too_slow);
    EXPECT_GE(Clock::now() - started, test::read_total());
}

TEST(X11Pasteboard, ARequestorThatStallsDoesNotHoldUpOthers) {
    auto pasteboard = open_pasteboard();
    const std::string text = numbered_text(2 * 1024 * 1024);
    ASSERT_TRUE(pasteboard->write_text(text).has_value());
    const test::StalledRequestor stalled;
    const auto out = xclip_out();
    EXPECT_EQ(out.exit_code, 0);
    EXPECT_TRUE(out.output == text);
}

TEST(X11Pasteboard, ReadsStopAtTheirByteLimit) {
    struct Case {
        const char* name;
        std::size_t size;
        std::size_t limit;
        bool fits;
    };
    const Case cases[] = {
        {"direct, at the limit", 5000, 5000, true},
        {"direct, one byte over", 5001, 5000, false},
        {"incremental, at the limit", 1024 * 1024, 1024 * 1024, true},
        {"incremental, over", 1024 * 1024, 100 * 1024, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = numbered_text(c.size);
        ASSERT_TRUE(xclip_in(text));
        const std::string read = test::read_text_with_limit(c.limit);
        if (c.fits) {
            EXPECT_TRUE(read == text) << read.size();
        } else {
            EXPECT_EQ(read, "too_large");
        }
    }
}

TEST(X11Pasteboard, ReadsFailAtOnceWithoutAnOwner) {
    release_clipboard();
    auto pasteboard = open_pasteboard();
    // The server answers for a clipboard without an owner: nothing waits for one.
    EXPECT_EQ(failure(pasteboard->read_text()), "the clipboard has no data of that type");
    EXPECT_EQ(failure(pasteboard->read_image()), "the clipboard has no data of that type");
}

TEST(X11Pasteboard, WriteKeepsServingUntilAnotherClientTakesTheClipboard) {
    auto pasteboard = open_pasteboard();
    ASSERT_TRUE(pasteboard->write_text("ours").has_value());
    // The handle answers itself only once it has dealt with every event that its write caused
    // (the server's notice of the new owner among them, queued before the handle's own request):
    // the write has settled, and the clipboard is still served after it.
    EXPECT_EQ(text_of(*pasteboard), "ours");
    EXPECT_EQ(xclip_out().output, "ours");
    EXPECT_EQ(xclip_out().output, "ours");

    ASSERT_TRUE(xclip_in("theirs"));
    EXPECT_EQ(xclip_out().output, "theirs");
    const auto text = pasteboard->read_text();
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(**text, "theirs");

    // Taking it back works after losing it.
    ASSERT_TRUE(pasteboard->write_text("ours again").has_value());
    EXPECT_EQ(xclip_out().output, "ours again");
}

TEST(X11Pasteboard, DestroyingTheWritingHandleReleasesTheClipboard) {
    {
        auto pasteboard = open_pasteboard();
        ASSERT_TRUE(pasteboard->write_text("short-lived").has_value());
        EXPECT_EQ(xclip_out().output, "short-lived");
    }
    EXPECT_NE(xclip_out().exit_code, 0);
}

TEST(X11Pasteboard, HandlesReadAndWriteAtTheSameTime) {
    auto writer = open_pasteboard();
    auto reader = open_pasteboard();
    const std::string big = numbered_text(1024 * 1024);
    ASSERT_TRUE(writer->write_text(big).has_value());

    std::vector<std::string> seen;
    std::thread reading([&] {
        for (int i = 0; i < 15; ++i) {
            auto text = reader->read_text();
            seen.push_back(text ? (*text)->substr(0, 16) + std::to_string((*text)->size())
                                : "failed");
        }
    });
    int written = 0;
    for (int i = 0; i < 15; ++i) {
        written += writer->write_text(i % 2 == 1 ? "small" : big).has_value() ? 1 : 0;
    }
    reading.join();
    EXPECT_EQ(written, 15);
    const std::string small_seen = "small5";
    const std::string big_seen = big.substr(0, 16) + std::to_string(big.size());
    for (const auto& item : seen) {
        EXPECT_TRUE(item == small_seen || item == big_seen) << item;
    }
    // The last write is what the clipboard holds, whole.
    const auto last = reader->read_text();
    ASSERT_TRUE(last.has_value()) << last.error().what;
    EXPECT_TRUE(**last == big);
}

TEST(X11Pasteboard, ImageAndTextWrittenByOneHandleAreReadByAnother) {
    auto writer = open_pasteboard();
    auto reader = open_pasteboard();
    const auto image = gradient(800, 600);
    ASSERT_TRUE(writer->write_image(image).has_value());
    EXPECT_FALSE(reader->read_text().has_value());
    const auto read = reader->read_image();
    ASSERT_TRUE(read.has_value()) << read.error().what;
    EXPECT_TRUE((*read)->pixels == image.pixels);

    const std::string text = numbered_text(5 * 1024 * 1024);
    ASSERT_TRUE(writer->write_text(text).has_value());
    EXPECT_FALSE(reader->read_image().has_value());
    const auto read_text = reader->read_text();
    ASSERT_TRUE(read_text.has_value());
    EXPECT_TRUE(**read_text == text);
}

TEST(X11Pasteboard, ReadingOurOwnWriteThroughTheSameHandle) {
    auto pasteboard = open_pasteboard();
    const std::string text = numbered_text(3 * 1024 * 1024);
    ASSERT_TRUE(pasteboard->write_text(text).has_value());
    const auto read = pasteboard->read_text();
    ASSERT_TRUE(read.has_value());
    EXPECT_TRUE(**read == text);
}

TEST(X11Pasteboard, ImagesThatCannotBeWrittenAreRefused) {
    auto pasteboard = open_pasteboard();
    ASSERT_TRUE(pasteboard->write_text("kept").has_value());
    const PasteboardImage bad[] = {
        {0, 0, {}},
        {4, 4, std::vector<std::uint8_t>(4 * 4 * 4 - 1)},
        {SIZE_MAX / 2, 4, std::vector<std::uint8_t>(16)},
    };
    for (const auto& image : bad) {
        EXPECT_FALSE(pasteboard->write_image(image).has_value());
    }
    EXPECT_EQ(xclip_out().output, "kept");
}

TEST(X11Pasteboard, SurvivesTheDisplayGoingAway) {
    auto server = std::make_unique<test::XvfbServer>();
    x11::PasteboardProvider provider(server->display());
    auto writer = provider.general_pasteboard();
    auto reader = provider.general_pasteboard();
    ASSERT_NE(writer, nullptr);
    ASSERT_TRUE(writer->write_text(numbered_text(2 * 1024 * 1024)).has_value());
    server->stop();

    // Every call fails on the lost connection rather than by waiting for an answer.
    constexpr std::string_view lost = "the display connection is lost";
    EXPECT_EQ(failure(reader->read_text()), lost);
    EXPECT_EQ(failure(reader->read_image()), lost);
    EXPECT_EQ(failure(writer->write_text("after")), lost);
    EXPECT_EQ(failure(writer->read_text()), lost);
    writer.reset();
    reader.reset();
    EXPECT_EQ(provider.general_pasteboard(), nullptr);
}

}  // namespace
}  // namespace qm
