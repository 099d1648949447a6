// The application context's values, and the pure rules the shell builds on it: the version, the
// window pattern, the capability, the page's serving rules and the bridge's request checks.

#include "shell/app_context.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>

#include "shell/glib/gobject_ptr.hpp"
#include "shell/web/bridge_call.hpp"
#include "shell/web/brotli.hpp"
#include "shell/web/page_service.hpp"
#include "shell/web/scheme_reply.hpp"
#include "shell/web/security_policy.hpp"
#include "support/shell_harness.hpp"

namespace qm {
namespace {

using shell::AppContext;

TEST(AppContextTest, HoldsTheConfiguredValues) {
    const auto built = shell::build_app_context_on_own_thread(test::TestPage::standard().assets());
    ASSERT_TRUE(built);
    const AppContext& context = *built;
    EXPECT_EQ(context.product_name, "Quillmarch");
    EXPECT_EQ(context.identifier, "org.quillmarch.app");
    EXPECT_EQ(context.package.version, (shell::SemanticVersion{0, 1, 0}));
    EXPECT_EQ(context.package.description, "Private local clipboard history for Quenvo Wayland");
    EXPECT_EQ(context.package.short_name, "quillmarch");
    ASSERT_EQ(context.windows.size(), 1u);
    const auto& window = context.windows[0];
    EXPECT_EQ(window.label, "main");
    EXPECT_EQ(window.url, "index.html");
    EXPECT_EQ(window.title, "Quillmarch");
    EXPECT_EQ(std::tuple(window.width, window.height, window.min_width, window.min_height),
              std::tuple(460.0, 520.0, 360.0, 360.0));
    EXPECT_TRUE(window.center);
    EXPECT_FALSE(window.visible);
    EXPECT_TRUE(window.skip_taskbar);
    EXPECT_EQ(shell::security_policy_text(context.security_policy, {}),
              "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
              "img-src 'self' asset:; connect-src ipc:; object-src 'none'; frame-src 'none'");
    EXPECT_EQ(shell::security_policy_text(context.security_policy, {"'sha256-abc='"}).substr(0, 51),
              "default-src 'self'; script-src 'self' 'sha256-abc='");
    EXPECT_EQ(context.asset_scope.pattern, "$APPDATA/history.images/*-thumb.png");
    EXPECT_EQ(context.default_icon.size(), 32u * 32u * 4u);
    EXPECT_EQ(context.assets.files.size(), test::TestPage::standard().assets().files.size());
}

TEST(AppContextTest, TheCapabilityAllowsExactlyFivePluginCommandsInMain) {
    const auto context = shell::build_app_context({});
    for (const char* command :
         {"plugin:autostart|is_enabled", "plugin:autostart|enable", "plugin:autostart|disable",
          "plugin:event|listen", "plugin:event|unlisten"}) {
        SCOPED_TRACE(command);
        EXPECT_TRUE(context.capability.allows("main", command));
        EXPECT_FALSE(context.capability.allows("other", command));
    }
    for (const char* command : {"plugin:event|emit", "plugin:event|emit_to", "plugin:window|close",
                                "plugin:autostart|is_enabled ", "plugin:Autostart|enable"}) {
        SCOPED_TRACE(command);
        EXPECT_FALSE(context.capability.allows("main", command));
    }
    EXPECT_EQ(context.catalogue.permissions_for("plugin:event|emit"),
              std::vector<std::string>{"event:allow-emit"});
}

TEST(AppContextTest, VersionsAndWindowPatterns) {
    const std::pair<const char*, bool> versions[] = {
        {"0.1.0", true},   {"10.20.30", true}, {"0.1", false},      {"0.1.0.0", false},
        {"01.1.0", false}, {"a.b.c", false},   {"0.1.0-rc", false}, {"", false},
    };
    for (const auto& [text, valid] : versions) {
        SCOPED_TRACE(text);
        EXPECT_EQ(shell::SemanticVersion::parse(text).has_value(), valid);
    }
    const auto pattern = shell::WindowPattern::compile("ma*-?");
    ASSERT_TRUE(pattern);
    EXPECT_TRUE(pattern->matches("main-1"));
    EXPECT_TRUE(pattern->matches("ma-x"));
    EXPECT_FALSE(pattern->matches("main"));
    EXPECT_FALSE(shell::WindowPattern::compile(""));
}

TEST(PageServiceTest, PathsFallBackToTheDocument) {
    const auto context = shell::build_app_context(test::TestPage::standard().assets());
    struct Case {
        const char* path;
        int status;
        const char* type;
        const char* begins;
    };
    const Case cases[] = {
        {"/", 200, "text/html", "<!doctype html><html>"},
        {"/index.html", 200, "text/html", "<!doctype html><html>"},
        {"/assets/page.js", 200, "text/javascript", "window.pageScriptRan"},
        {"/assets%2Fpage.css", 200, "text/css", "#root"},
        {"/assets/page.css/", 200, "text/css", "#root"},
        {"/other", 200, "text/html", "<!doctype html><title>other"},
        {"/other/", 200, "text/html", "<!doctype html><title>other"},
        {"/no/such/file.js", 200, "text/html", "<!doctype html><html>"},
        {"/%ZZ", 400, "text/plain; charset=utf-8", "malformed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto response = shell::serve_page(context.assets, context.security_policy, c.path);
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(response.content_type, c.type);
        EXPECT_TRUE(response.body.starts_with(c.begins)) << response.body.substr(0, 40);
        const bool has_policy =
            !response.headers.empty() && response.headers[0].first == "Content-Security-Policy";
        EXPECT_EQ(has_policy, std::string_view(c.type) == "text/html");
    }
}

TEST(PageServiceTest, ADamagedFileIsAnErrorNotGarbage) {
    const std::uint8_t junk[] = {1, 2, 3, 4, 5};
    shell::EmbeddedAssets assets;
    assets.files.push_back({"/index.html", junk});
    EXPECT_EQ(shell::serve_page(assets, {}, "/").status, 500);
    EXPECT_FALSE(shell::brotli_decompress({}));
}

TEST(BridgeCallTest, RequestsOutsideTheProgramsOwnPageAreRefused) {
    shell::BridgeRequest good{"ipc://localhost/list_history", "POST", "app://localhost", true,
                              "app://localhost/index.html",   "{}"};
    ASSERT_TRUE(shell::check_bridge_request(good));
    EXPECT_EQ(shell::check_bridge_request(good)->name, "list_history");
    struct Case {
        const char* name;
        std::function<void(shell::BridgeRequest&)> change;
        int status;
    };
    const Case cases[] = {
        {"another view", [](auto& r) { r.from_own_view = false; }, 403},
        {"navigated away", [](auto& r) { r.view_uri = "http://example.org/"; }, 403},
        {"another origin", [](auto& r) { r.origin = "null"; }, 403},
        {"not a POST", [](auto& r) { r.method = "GET"; }, 400},
        {"no command", [](auto& r) { r.uri = "ipc://localhost/"; }, 400},
        {"another host", [](auto& r) { r.uri = "ipc://elsewhere/list_history"; }, 400},
        {"ill-formed name", [](auto& r) { r.uri = "ipc://localhost/%FF"; }, 400},
        {"array body", [](auto& r) { r.body = "[]"; }, 400},
        {"byte order mark", [](auto& r) { r.body = "\xEF\xBB\xBF{}"; }, 400},
        {"NUL and more after the object",
         [](auto& r) { r.body = std::string("{}") + '\0' + R"({"a":1})" + "\xFF"; }, 400},
        {"a second object", [](auto& r) { r.body = "{} {}"; }, 400},
        {"too large", [](auto& r) { r.body.assign(shell::max_bridge_body + 1, ' '); }, 413},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto request = good;
        c.change(request);
        const auto checked = shell::check_bridge_request(request);
        EXPECT_EQ(checked ? 200 : checked.error().status, c.status);
    }
}

// What passes the check reaches the command as the page sent it; a number beyond the range of a
// double is a JSON value like any other, left to the command's own decoding.
TEST(BridgeCallTest, EveryJsonObjectPassesAsSent) {
    for (const std::string body :
         {R"({"text":"a"})", R"( {"text":1e400} )", R"({"a":{"b":[1,-0.5e-400,null]},"a":2})",
          "{\"t\\u0065xt\":\"\xC3\xA9\\ud83d\\ude00\"}"}) {
        SCOPED_TRACE(body);
        const auto checked = shell::check_bridge_request(
            shell::BridgeRequest{"ipc://localhost/capture_text", "POST", "app://localhost", true,
                                 "app://localhost/index.html", body});
        ASSERT_TRUE(checked) << checked.error().body;
        EXPECT_EQ(checked->name, "capture_text");
        EXPECT_EQ(checked->arguments, body);
    }
}

// A body is read whole up to the limit, and a longer one only far enough to show it is longer,
// however the stream splits it; a large body read into room kept for it is still exactly the
// body.
TEST(BridgeCallTest, BodiesAreReadWholeUpToTheLimit) {
    constexpr std::size_t limit = 300'000;
    constexpr std::size_t block = 65536;
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, block - 1, block, block + 1,
                                   limit, limit + 1, limit + 5 * block}) {
        for (const std::size_t piece : {std::size_t{1000}, block, size}) {
            SCOPED_TRACE(std::to_string(size) + " bytes in pieces of " + std::to_string(piece));
            std::string sent(size, '\0');
            for (std::size_t i = 0; i < size; ++i) {
                sent[i] = static_cast<char>('a' + i % 23);
            }
            shell::GObjectPtr<GInputStream> stream(g_memory_input_stream_new());
            for (std::size_t at = 0; at < size; at += std::max<std::size_t>(piece, 1)) {
                const auto part = std::string_view(sent).substr(at, piece);
                g_memory_input_stream_add_data(G_MEMORY_INPUT_STREAM(stream.get()), part.data(),
                                               static_cast<gssize>(part.size()), nullptr);
            }
            const std::string read = shell::read_body_stream(stream.get(), limit);
            if (size <= limit) {
                EXPECT_EQ(read, sent);
            } else {
                EXPECT_GT(read.size(), limit);
                EXPECT_LE(read.size(), limit + block);
                EXPECT_EQ(read, std::string_view(sent).substr(0, read.size()));
            }
        }
    }
}

}  // namespace
}  // namespace qm
