// File and parsing work of the page's requests runs on the runtime's blocking pool and the main
// loop goes on meanwhile: with every thread of that pool held, a bridge call with a body and a
// thumbnail wait, while the page is still served; once the pool is free they are answered.

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <vector>

#include "runtime/runtime.hpp"
#include "support/held_pool.hpp"
#include "support/image_samples.hpp"
#include "support/scoped_runtime.hpp"
#include "support/shell_harness.hpp"
#include "support/temp_dir.hpp"

namespace qm {
namespace {

namespace fs = std::filesystem;

// How often a file was opened, from inotify's events.
class OpenCount {
  public:
    explicit OpenCount(const fs::path& file) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        ::inotify_add_watch(fd_, file.c_str(), IN_OPEN);
    }
    ~OpenCount() { ::close(fd_); }
    OpenCount(const OpenCount&) = delete;
    OpenCount& operator=(const OpenCount&) = delete;

    std::size_t operator()() {
        alignas(inotify_event) char buffer[4096];
        ssize_t n = 0;
        while ((n = ::read(fd_, buffer, sizeof buffer)) > 0) {
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                count_ += (event->mask & IN_OPEN) != 0 ? 1 : 0;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return count_;
    }

  private:
    int fd_;
    std::size_t count_ = 0;
};

// The page starts the request `start` (a script whose value is a promise), then loads one of its
// own files, which the main thread serves at once. The request is sent first, yet the page file
// comes first: the request waits for the blocking pool.
std::string first_to_settle(test::ShellHarness& shell, const std::string& start) {
    return shell.eval(
        "window.held = (" + start +
        ").then(v => JSON.stringify(v) ?? 'settled', e => 'failed: ' + e);"
        "const pageFile = new Promise(resolve => { const i = new Image();"
        "  i.onload = i.onerror = () => resolve('page file'); i.src = '/assets/page.css'; });"
        "return await Promise.race([window.held.then(() => 'held request'), pageFile]);");
}

TEST(BlockingWorkTest, BridgeBodiesAndThumbnailsAreReadOnTheBlockingPool) {
    const char* data_home = std::getenv("XDG_DATA_HOME");
    ASSERT_NE(data_home, nullptr);
    const fs::path images = fs::path(data_home) / "org.quillmarch.app" / "history.images";
    fs::create_directories(images);
    const auto png = test::png_of(test::sample_rgba(3, 2));
    test::write_file(images / "held-thumb.png", std::string(png.begin(), png.end()));

    test::ScopedRuntime runtime;
    test::ShellHarness shell(runtime.runtime());
    std::vector<std::string> calls;
    shell.builder().on_command([&](Application&, CommandCall& call) {
        calls.push_back(call.name);
        call.responder->resolve(call.arguments.text());
        return true;
    });
    OpenCount thumbnail_opens(images / "held-thumb.png");
    shell.run([&] {
        struct Case {
            const char* name;
            std::string start;
            std::string answer;
            std::function<std::size_t()> served;  // how often the shell has done the work
        };
        const Case cases[] = {
            {"bridge call",
             "window.__QUILLMARCH__.invoke('echo', {a: 'x'.repeat(100000)})"
             ".then(r => r.a.length)",
             "\"100000\"", [&] { return calls.size(); }},
            {"thumbnail",
             "new Promise(resolve => { const i = new Image();"
             "  i.onload = () => resolve(i.naturalWidth); i.onerror = () => resolve('refused');"
             "  i.src = window.__QUILLMARCH__.convertFileSrc('" +
                 (images / "held-thumb.png").string() + "'); })",
             "\"3\"", [&] { return thumbnail_opens(); }},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            test::HeldPool held(runtime.runtime().blocking(),
                                test::ScopedRuntime::blocking_threads);
            const auto served = c.served();
            EXPECT_EQ(first_to_settle(shell, c.start), "\"page file\"");
            EXPECT_EQ(c.served(), served);
            held.release();
            EXPECT_EQ(shell.eval("return await window.held;"), c.answer);
            EXPECT_EQ(c.served(), served + 1);
        }
    });
    fs::remove_all(images.parent_path());
}

}  // namespace
}  // namespace qm
