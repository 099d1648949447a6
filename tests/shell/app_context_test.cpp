// The pure rules the shell builds on an application context, with values of the tests' own: the
// version, the window pattern, the capability and its permission names, the page's serving rules
// and the bridge's request checks. (The program's own values are tested in the app suite.)

#include "shell/app_context.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>

#include "shell/glib/gobject_ptr.hpp"
#include "shell/web/bridge_call.hpp"
#include "shell/web/brotli.hpp"
#include "shell/web/page_service.hpp"
#include "shell/web/scheme_reply.hpp"
#include "support/shell_harness.hpp"
#include "support/test_app_context.hpp"

namespace qm {
namespace {

// A capability allows exactly its commands, each in the windows its pattern matches; the names of
// its permissions and of the ones a refusal lists follow the shell's permission vocabulary.
TEST(AppContextTest, ACapabilityAllowsItsCommandsInTheWindowsOfItsPatterns) {
    shell::Capability capability;
    capability.permissions = {
        shell::Permission::allowing("autostart", "is_enabled",
                                    *shell::WindowPattern::compile("ma*")),
        shell::Permission::allowing("event", "emit_to", *shell::WindowPattern::compile("side")),
    };
    // The identifier is built as plugin name, ":allow-", then the command with its underscores
    // turned into hyphens, so "is_enabled" becomes "allow-is-enabled". The command string that
    // requests are compared with keeps the underscores.
    EXPECT_EQ(capability.permissions[0].identifier, "autostart:allow-is-enabled");
    EXPECT_EQ(capability.permissions[0].command, "plugin:autostart|is_enabled");
    EXPECT_EQ(capability.permissions[1].identifier, "event:allow-emit-to");
    struct Case {
        const char* window;
        const char* command;
        bool allowed;
    };
    // "ma*" covers both "main" and "mail" but not "side", and a window that matches one permission
    // gains nothing from the other: "main" may not call emit_to. The last three rows show that the
    // command is compared exactly: a trailing space, a capital letter or a missing "plugin:"
    // prefix each leave it refused.
    const Case cases[] = {
        {"main", "plugin:autostart|is_enabled", true},
        {"mail", "plugin:autostart|is_enabled", true},
        {"side", "plugin:autostart|is_enabled", false},
        {"side", "plugin:event|emit_to", true},
        {"main", "plugin:event|emit_to", false},
        {"main", "plugin:autostart|enable", false},
        {"main", "plugin:autostart|is_enabled ", false},
        {"main", "plugin:Autostart|is_enabled", false},
        {"main", "autostart|is_enabled", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.window) + " " + c.command);
        EXPECT_EQ(capability.allows(c.window, c.command), c.allowed);
    }

    const auto catalogue = shell::permission_catalogue();
    // The catalogue is consulted without the capability above: "event:allow-emit" is named
    // although nothing here grants it. A command it has no permission for, or one without the
    // "plugin:name|command" form, gives an empty list, not an error.
    const std::pair<const char*, std::vector<std::string>> refusals[] = {
        {"plugin:event|emit", {"event:allow-emit"}},
        {"plugin:autostart|is_enabled", {"autostart:allow-is-enabled"}},
        {"plugin:window|close", {}},
        {"plugin:event", {}},
        {"event|emit", {}},
    };
    for (const auto& [command, permissions] : refusals) {
        SCOPED_TRACE(command);
        EXPECT_EQ(catalogue.permissions_for(command), permissions);
    }
}

TEST(AppContextTest, VersionsAndWindowPatterns) {
    // A version is exactly three dot-separated numbers. Two or four parts, a leading zero as in
    // "01.1.0", letters, a suffix such as "-rc" and the empty text are all refused.
    const std::pair<const char*, bool> versions[] = {
        {"0.1.0", true},   {"10.20.30", true}, {"0.1", false},      {"0.1.0.0", false},
        {"01.1.0", false}, {"a.b.c", false},   {"0.1.0-rc", false}, {"", false},
    };
    for (const auto& [text, valid] : versions) {
        SCOPED_TRACE(text);
        EXPECT_EQ(shell::SemanticVersion::parse(text).has_value(), valid);
    }
    // In "main-1" the star takes "in" and the question mark takes "1"; in "ma-x" the star takes
    // nothing at all. "main" fails because the hyphen is literal and has to be present.
    const auto pattern = shell::WindowPattern::compile("ma*-?");
    ASSERT_TRUE(pattern);
    EXPECT_TRUE(pattern->matches("main-1"));
    EXPECT_TRUE(pattern->matches("ma-x"));
    EXPECT_FALSE(pattern->matches("main"));
    // An empty pattern fails to compile, so it can't end up as a pattern that matches nothing or
    // everything.
    EXPECT_FALSE(shell::WindowPattern::compile(""));
}

TEST(PageServiceTest, PathsFallBackToTheDocument) {
    const auto context = test::app_context(test::TestPage::standard().assets());
    struct Case {
        const char* path;
        int status;
        const char* type;
        const char* begins;
    };
    // The path is percent-decoded before the lookup ("%2F" acts as a slash) and a trailing slash
    // is ignored. A path that names no file still answers 200 with the index document, even one
    // ending in ".js"; only a malformed escape such as "%ZZ" is an error.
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
        // Status and type are the same for "/other" and for the fallback, so the opening text of
        // the body is what tells which document was served.
        EXPECT_TRUE(response.body.starts_with(c.begins)) << response.body.substr(0, 40);
        // The policy is looked for in the first header only, so a header placed before it would
        // fail this test. HTML answers must carry it and the others must not have it there.
        const bool has_policy =
            !response.headers.empty() && response.headers[0].first == "Content-Security-Policy";
        EXPECT_EQ(has_policy, std::string_view(c.type) == "text/html");
    }
}

TEST(PageServiceTest, ADamagedFileIsAnErrorNotGarbage) {
    // Embedded files are held Brotli-compressed, and these bytes don't decompress. The failure has
    // to surface as status 500 and not as a 200 with a broken or empty body.
    const std::uint8_t junk[] = {1, 2, 3, 4, 5};
    shell::EmbeddedAssets assets;
    assets.files.push_back({"/index.html", junk});
    EXPECT_EQ(shell::serve_page(assets, {}, "/").status, 500);
    // Empty input is a failure too, distinct from a successful result of no bytes.
    EXPECT_FALSE(shell::brotli_decompress({}));
}

TEST(BridgeCallTest, RequestsOutsideTheProgramsOwnPageAreRefused) {
    // The valid baseline. Every case below changes one field of a copy, so the refusal can only
    // come from that field.
    shell::BridgeRequest good{"ipc://localhost/list_history", "POST", "app://localhost", true,
                              "app://localhost/index.html",   "{}"};
    ASSERT_TRUE(shell::check_bridge_request(good));
    EXPECT_EQ(shell::check_bridge_request(good)->name, "list_history");
    struct Case {
        const char* name;
        std::function<void(shell::BridgeRequest&)> change;
        int status;
    };
    // The status tells the kinds of refusal apart: 403 for a request from the wrong view, page or
    // origin, 400 for a malformed one, 413 for size. The body with a NUL would pass a parser that
    // stops there, since "{}" comes first. The oversized body is all spaces and so no JSON object
    // either; getting 413 and not 400 shows that size is judged before content.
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
        // An accepted request counts as 200, so one that wrongly passes shows up as a status
        // mismatch.
        EXPECT_EQ(checked ? 200 : checked.error().status, c.status);
    }
}

// What passes the check reaches the command as the page sent it; a number beyond the range of a
// double is a JSON value like any other, left to the command's own decoding.
TEST(BridgeCallTest, EveryJsonObjectPassesAsSent) {
    // These cover surrounding spaces, numbers too large and too small for a double, a repeated
    // key, an escaped letter in a key, raw UTF-8 and a surrogate pair.
    for (const std::string body :
         {R"({"text":"a"})", R"( {"text":1e400} )", R"({"a":{"b":[1,-0.5e-400,null]},"a":2})",
          "{\"t\\u0065xt\":\"\xC3\xA9\\ud83d\\ude00\"}"}) {
        SCOPED_TRACE(body);
        const auto checked = shell::check_bridge_request(
            shell::BridgeRequest{"ipc://localhost/capture_text", "POST", "app://localhost", true,
                                 "app://localhost/index.html", body});
        ASSERT_TRUE(checked) << checked.error().body;
        EXPECT_EQ(checked->name, "capture_text");
        // The comparison is with the original text, so parsing and writing the object out again
        // would fail here: the spaces, the repeated key and the escapes have to survive.
        EXPECT_EQ(checked->arguments, body);
    }
}

// A body is read whole up to the limit, and a longer one only far enough to show it is longer,
// however the stream splits it; a large body read into room kept for it is still exactly the
// body.
TEST(BridgeCallTest, BodiesAreReadWholeUpToTheLimit) {
    // The limit is deliberately no multiple of the block: four blocks make 262,144 bytes, so
    // 300,000 falls inside the fifth.
    constexpr std::size_t limit = 300'000;
    constexpr std::size_t block = 65536;
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, block - 1, block, block + 1,
                                   limit, limit + 1, limit + 5 * block}) {
        for (const std::size_t piece : {std::size_t{1000}, block, size}) {
            SCOPED_TRACE(std::to_string(size) + " bytes in pieces of " + std::to_string(piece));
            std::string sent(size, '\0');
            for (std::size_t i = 0; i < size; ++i) {
                // The pattern repeats every 23 bytes, which divides neither 1000 nor 65,536, so a
                // piece lost, doubled or out of order shifts the letters and is noticed.
                sent[i] = static_cast<char>('a' + i % 23);
            }
            shell::GObjectPtr<GInputStream> stream(g_memory_input_stream_new());
            for (std::size_t at = 0; at < size; at += std::max<std::size_t>(piece, 1)) {
                const auto part = std::string_view(sent).substr(at, piece);
                // GLib keeps a pointer to these bytes without copying them, and the null last
                // argument means it won't free them. The text must therefore outlive the stream,
                // which holds as it is declared first.
                g_memory_input_stream_add_data(G_MEMORY_INPUT_STREAM(stream.get()), part.data(),
                                               static_cast<gssize>(part.size()), nullptr);
            }
            const std::string read = shell::read_body_stream(stream.get(), limit);
            if (size <= limit) {
                EXPECT_EQ(read, sent);
            } else {
                EXPECT_GT(read.size(), limit);
                // At most one block may be read past the limit, 365,536 bytes here. The longest
                // body has 627,680, so reading it to its end would fail.
                EXPECT_LE(read.size(), limit + block);
                EXPECT_EQ(read, std::string_view(sent).substr(0, read.size()));
            }
        }
    }
}

}  // namespace
}  // namespace qm
