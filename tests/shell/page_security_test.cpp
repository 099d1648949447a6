// The page in the real web view: served from the embedded assets under the security policy, with
// the bridge injected before any page script.

#include <gtest/gtest.h>

#include "support/scoped_runtime.hpp"
#include "support/shell_harness.hpp"

namespace qm {
namespace {

// Each test runs its checks as a callback inside the running shell and questions the live page by
// evaluating JavaScript in it. Results come back as JSON text, so a string is compared with its
// quotes and a boolean without. Between them the tests cover what the policy lets run, what it
// refuses, and where navigation can lead. The harness is built from the runtime, so the runtime is
// declared first and destroyed last.
class PageSecurityTest : public ::testing::Test {
  protected:
    test::ScopedRuntime runtime_;
    test::ShellHarness shell_{runtime_.runtime()};
};

TEST_F(PageSecurityTest, PageLoadsUnderThePolicyWithTheBridge) {
    shell_.run([&] {
        EXPECT_EQ(shell_.eval("return location.href"), "\"app://localhost/index.html\"");
        EXPECT_EQ(shell_.eval("return window.pageScriptRan === true"), "true");
        EXPECT_EQ(shell_.eval("return getComputedStyle(document.getElementById('root')).color"),
                  "\"rgb(1, 2, 3)\"");
        // The inline script is blocked by script-src 'self'.
        EXPECT_EQ(shell_.eval("return window.inlineScriptRan === undefined"), "true");
        EXPECT_EQ(shell_.eval("return typeof window.__QUILLMARCH__.invoke"), "\"function\"");
        // The whole path becomes one URL segment: each slash turns into %2F and the space into
        // %20.
        EXPECT_EQ(shell_.eval("return window.__QUILLMARCH__.convertFileSrc('/a b/c-thumb.png')"),
                  "\"asset://localhost/%2Fa%20b%2Fc-thumb.png\"");
    });
}

TEST_F(PageSecurityTest, ImagesFramesAndObjectsFromElsewhereAreBlocked) {
    shell_.run([&] {
        // The listener is in place before the snippet runs, and the promise resolves with the name
        // of the directive that was broken. Without a violation it would never resolve. The
        // snippet sits inside the promise's function, so its constants stay local to one call.
        const auto violation = [&](const std::string& make) {
            return shell_.eval(
                "return await new Promise(resolve => {"
                "  document.addEventListener('securitypolicyviolation',"
                "    e => resolve(e.effectiveDirective), {once: true});" +
                make + "});");
        };
        EXPECT_EQ(violation("const i = new Image(); i.src = 'http://127.0.0.1:9/x.png';"
                            "document.body.append(i);"),
                  "\"img-src\"");
        // The frame's address has the page's own scheme and host, so being of the same origin does
        // not help.
        EXPECT_EQ(violation("const f = document.createElement('iframe');"
                            "f.src = 'app://localhost/other/index.html'; document.body.append(f);"),
                  "\"frame-src\"");
        EXPECT_EQ(violation("const o = document.createElement('object');"
                            "o.data = 'app://localhost/x.swf'; document.body.append(o);"),
                  "\"object-src\"");
        EXPECT_EQ(violation("fetch('http://127.0.0.1:9/').catch(() => {});"), "\"connect-src\"");
    });
}

TEST_F(PageSecurityTest, AnUnknownPageAddressShowsTheDocument) {
    shell_.run([&] {
        shell_.eval("location.href = 'app://localhost/no/such/page?x=1'; return 0");
        // The address can change before the document has loaded, so both are awaited before the
        // title is read.
        ASSERT_TRUE(test::ShellHarness::pump_until([&] {
            return std::string_view(webkit_web_view_get_uri(shell_.view())) ==
                       "app://localhost/no/such/page?x=1" &&
                   !webkit_web_view_is_loading(shell_.view());
        }));
        EXPECT_EQ(shell_.eval("return document.title"), "\"test page\"");
        EXPECT_EQ(shell_.eval("return typeof window.__QUILLMARCH__"), "\"object\"");
    });
}

TEST_F(PageSecurityTest, TheViewStaysOnItsOwnPage) {
    shell_.run([&] {
        shell_.eval("location.href = 'http://127.0.0.1:9/'; return 0");
        shell_.eval("window.open('app://localhost/other/index.html'); return 0");
        // A navigation that must not happen gives no event to wait for, so the loop runs for a
        // fixed time instead.
        test::ShellHarness::pump_for(std::chrono::milliseconds(300));
        EXPECT_STREQ(webkit_web_view_get_uri(shell_.view()), "app://localhost/index.html");
    });
}

}  // namespace
}  // namespace qm
