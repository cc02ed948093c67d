#include "fenster/navigation.hpp"
#include "main/start.hpp"
#include "shell_fixture.hpp"

namespace morvane::test {
namespace {

mv::url::Url url(const std::string& text) {
    auto parsed = mv::url::parse(text);
    EXPECT_TRUE(parsed) << text;
    return parsed ? *parsed : mv::url::Url{};
}

TEST(Navigation, Rule) {
    using enum Navigation;
    struct Case {
        std::string address;
        Navigation verdict;
    } cases[] = {
        // The web-app host: https only, on the default port only.
        {"https://app.morvanechess.de/partie/12?zug=3&farbe=w#brett", Erlauben},
        {"https://app.morvanechess.de", Erlauben},
        {"https://app.morvanechess.de:443/lobby", Erlauben},
        {"https://APP.MorvaneChess.DE/", Erlauben},  // the parser lower-cases hosts
        {"https://app.morvanechess.de:8443/lobby", Verweigern},
        {"https://app.morvanechess.de:80/", Verweigern},
        {"http://app.morvanechess.de/", Verweigern},
        {"wss://app.morvanechess.de/", Verweigern},
        // Host names compare as whole texts.
        {"https://evilapp.morvanechess.de/", Verweigern},
        {"https://www.app.morvanechess.de/", Verweigern},
        {"https://app.morvanechess.de.example.org/", Verweigern},
        {"https://app.morvanechess.de./", Verweigern},
        {"https://morvanechess.de/", Verweigern},
        {"https://user@example.org/app.morvanechess.de", Verweigern},
        // The captcha provider.
        {"https://challenges.cloudflare.com/cdn-cgi/challenge-platform/h/b/turnstile", Erlauben},
        {"https://challenges.cloudflare.com:444/", Verweigern},
        {"http://challenges.cloudflare.com/", Verweigern},
        {"https://cloudflare.com/", Verweigern},
        // The shell's own origins, on any path and port.
        {"about:blank", Erlauben},
        {"about:srcdoc", Erlauben},
        {"morvane-asset://localhost/", Erlauben},
        {"morvane-asset://localhost/zweites/tief?x=1#y", Erlauben},
        {"morvane-asset://localhost:9/", Erlauben},
        {"http://morvane-asset.localhost/index.html", Erlauben},
        {"https://morvane-asset.localhost:8443/app/main.js", Erlauben},
        {"morvane-asset://example.org/", Verweigern},
        {"morvane-asset:///index.html", Verweigern},
        {"http://localhost/", Verweigern},
        {"https://evil.localhost/", Verweigern},
        {"https://morvane-asset.localhost.example.org/", Verweigern},
        // Mail links go to the mail program.
        {"mailto:trainer@example.org?subject=Partie&body=1.%20e4", AnMailprogramm},
        {"MAILTO:trainer@example.org", AnMailprogramm},
        // Everything else.
        {"https://example.org/", Verweigern},
        {"file:///etc/passwd", Verweigern},
        {"data:text/html,<script>alert(1)</script>", Verweigern},
        {"blob:morvane-asset://localhost/6c3f0a52-8d1e-4b5f-9a0e-2f7f1d9c0b11", Verweigern},
        {"javascript:alert(document.domain)", Verweigern},
        {"ipc://localhost/set_title", Verweigern},
        {"morvane://oauth/callback?code=1", Verweigern},
        {"ftp://app.morvanechess.de/", Verweigern},
    };
    for (const auto& c : cases) EXPECT_EQ(navigation_pruefen(url(c.address)), c.verdict) << c.address;
}

TEST(Navigation, GleicherUrsprung) {
    struct Case {
        std::string address;
        bool same;
    } cases[] = {
        {"https://app.morvanechess.de", true},
        {"https://app.morvanechess.de/oauth/authorize?client_id=x#frag", true},
        {"https://app.morvanechess.de:443/login", true},
        {"https://nutzer:geheim@app.morvanechess.de/", true},
        {"http://app.morvanechess.de/", false},
        {"https://app.morvanechess.de:8443/", false},
        {"https://www.app.morvanechess.de/", false},
        {"https://challenges.cloudflare.com/", false},
        {"morvane-asset://localhost/", false},
        {"data:text/plain,app.morvanechess.de", false},
        {"about:blank", false},
    };
    for (const auto& c : cases) EXPECT_EQ(gleicher_ursprung(url(c.address)), c.same) << c.address;
}

// The hooks as the framework calls them for the main window that the setup
// step builds.
class NavigationHookTest : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        ASSERT_TRUE(einrichten(*app));
    }
};

TEST_F(NavigationHookTest, PageLoadOutsideTheShellReturnsToTheStartAddress) {
    struct Case {
        std::string address;
        mv::LoadEvent event;
        bool sent_back;
    } cases[] = {
        {"https://app.morvanechess.de/partie/12", mv::LoadEvent::Started, true},
        {"https://challenges.cloudflare.com/", mv::LoadEvent::Started, true},
        {"https://example.org/", mv::LoadEvent::Started, true},
        {"https://example.org/", mv::LoadEvent::Finished, false},
        {"not a url", mv::LoadEvent::Started, true},
        {"morvane-asset://localhost/zweites", mv::LoadEvent::Started, false},
        {"http://morvane-asset.localhost/", mv::LoadEvent::Started, false},
        {"https://morvane-asset.localhost/x", mv::LoadEvent::Started, false},
        {"about:blank", mv::LoadEvent::Started, false},
    };
    for (const auto& c : cases) {
        window("main").url = "unchanged";
        fake.windows.events().on_page_load("main", c.address, c.event);
        EXPECT_EQ(window("main").url, c.sent_back ? "morvane-asset://localhost/" : "unchanged") << c.address;
    }
}

TEST_F(NavigationHookTest, MailLinkGoesWholeToTheOpenerAndIsDenied) {
    const std::string mail = "mailto:trainer@example.org?subject=Partie%2012&body=1.%20e4%20e5";
    EXPECT_FALSE(fake.windows.events().on_navigation("main", mail));
    EXPECT_EQ(fake.desktop.opened_urls, std::vector<std::string>{mail});

    fake.desktop.open_url_fails = true;
    EXPECT_FALSE(fake.windows.events().on_navigation("main", "mailto:a@example.org"));

    EXPECT_TRUE(fake.windows.events().on_navigation("main", "https://challenges.cloudflare.com/x"));
    EXPECT_FALSE(fake.windows.events().on_navigation("main", "https://example.org/"));
    EXPECT_EQ(fake.desktop.opened_urls.size(), 1u) << "only mail links reach the opener";
}

TEST_F(NavigationHookTest, AnAddressThatDoesNotParseIsDeniedInFramesAndTopLevelAlike) {
    // The hook is asked for frames and top-level documents the same way; an
    // address the URL parser refuses is none of the allowed ones.
    for (const char* address : {"not a url", "https://exa mple.org/", "http://[::1/", "https://a:99999/", ""}) {
        EXPECT_FALSE(fake.windows.events().on_navigation("main", address)) << address;
    }
    EXPECT_TRUE(fake.desktop.opened_urls.empty());
    EXPECT_TRUE(fake.windows.events().on_navigation("main", "morvane-asset://localhost/partie/1"));
}

}  // namespace
}  // namespace morvane::test
