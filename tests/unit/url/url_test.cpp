// Named cases for what the shell relies on (navigation policy, open_external,
// open_auth, the sign-in window, the asset server), beside the published data.

#include <gtest/gtest.h>

#include "mv/url.hpp"

namespace {

using mv::url::parse;

mv::url::Url must_parse(std::string_view text, const mv::url::Url* base = nullptr) {
    auto r = parse(text, base);
    EXPECT_TRUE(r.has_value()) << text << ": " << (r ? "" : r.error());
    return r ? *r : mv::url::Url{};
}

TEST(Url, ExplicitDefaultPortOnHttpsCountsAsNoPort) {
    auto u = must_parse("https://example.com:443/oauth/auth");
    EXPECT_FALSE(u.port().has_value());
    EXPECT_EQ(u.href(), "https://example.com/oauth/auth");
    auto other = must_parse("https://example.com:8443/");
    ASSERT_TRUE(other.port().has_value());
    EXPECT_EQ(*other.port(), 8443);
    EXPECT_EQ(other.href(), "https://example.com:8443/");
    // 80 is the default of http, not of https.
    EXPECT_EQ(must_parse("https://example.com:80/").port(), std::optional<std::uint16_t>(80));
    EXPECT_EQ(must_parse("http://example.com:80/").port(), std::nullopt);
    // Leading zeros do not hide the default port.
    EXPECT_EQ(must_parse("https://example.com:000443/").port(), std::nullopt);
}

TEST(Url, UppercaseSchemeAndHostAreLowercased) {
    auto u = must_parse("HTTPS://Example.COM/Pfad?Q=1#F");
    EXPECT_EQ(u.scheme(), "https");
    EXPECT_EQ(u.host(), std::optional<std::string_view>("example.com"));
    EXPECT_EQ(u.path(), "/Pfad");
    EXPECT_EQ(u.href(), "https://example.com/Pfad?Q=1#F");
    EXPECT_EQ(must_parse("HTTP://example.com/").href(), "http://example.com/");
    EXPECT_EQ(must_parse("MailTo:someone@example.com").scheme(), "mailto");
}

TEST(Url, CredentialsDoNotChangeOriginOrHost) {
    auto plain = must_parse("https://example.com/oauth/auth?client_id=morvane-desktop");
    auto with_user = must_parse("https://user:secret@example.com/oauth/auth?client_id=morvane-desktop");
    EXPECT_EQ(with_user.username(), "user");
    EXPECT_EQ(with_user.password(), "secret");
    EXPECT_EQ(with_user.host(), plain.host());
    EXPECT_EQ(with_user.path(), plain.path());
    EXPECT_TRUE(with_user.origin().same_origin(plain.origin()));
    EXPECT_EQ(with_user.origin().serialize(), "https://example.com");
    // The open_auth test text: scheme "://" host path, without credentials.
    std::string text = std::string(with_user.scheme()) + "://" + std::string(*with_user.host()) +
                       std::string(with_user.path());
    EXPECT_EQ(text, "https://example.com/oauth/auth");
    EXPECT_TRUE(must_parse("https://user@example.com:443/").origin().same_origin(plain.origin()));
}

TEST(Url, OriginComparison) {
    auto base = must_parse("https://example.com");
    EXPECT_TRUE(must_parse("https://example.com/any/path?q#f").origin().same_origin(base.origin()));
    EXPECT_TRUE(must_parse("https://EXAMPLE.com:443/").origin().same_origin(base.origin()));
    EXPECT_FALSE(must_parse("http://example.com/").origin().same_origin(base.origin()));
    EXPECT_FALSE(must_parse("https://example.com:444/").origin().same_origin(base.origin()));
    EXPECT_FALSE(must_parse("https://sub.example.com/").origin().same_origin(base.origin()));
    // Opaque origins never match, not even the same URL's origin itself.
    auto about = must_parse("about:blank");
    EXPECT_TRUE(about.origin().opaque);
    EXPECT_EQ(about.origin().serialize(), "null");
    EXPECT_FALSE(about.origin().same_origin(about.origin()));
    EXPECT_TRUE(must_parse("file:///etc/passwd").origin().opaque);
    EXPECT_TRUE(must_parse("morvane-asset://localhost/").origin().opaque);
    EXPECT_EQ(must_parse("blob:https://example.com/uuid").origin().serialize(), "https://example.com");
}

TEST(Url, MailtoWithoutAddressParses) {
    auto u = must_parse("mailto:");
    EXPECT_EQ(u.scheme(), "mailto");
    EXPECT_EQ(u.path(), "");
    EXPECT_TRUE(u.has_opaque_path());
    EXPECT_FALSE(u.host().has_value());
    EXPECT_EQ(u.href(), "mailto:");
    auto full = must_parse("mailto:a@example.com?subject=Hallo%20Welt&body=x y");
    EXPECT_EQ(full.path(), "a@example.com");
    EXPECT_EQ(full.query(), std::optional<std::string_view>("subject=Hallo%20Welt&body=x%20y"));
}

TEST(Url, RelativeTextWithoutBaseIsRefused) {
    EXPECT_FALSE(parse("/oauth/auth"));
    EXPECT_FALSE(parse("oauth/auth"));
    EXPECT_FALSE(parse("//example.com/"));
    EXPECT_FALSE(parse("?q=1"));
    EXPECT_FALSE(parse(""));
    EXPECT_FALSE(parse("   "));
    EXPECT_FALSE(parse("#frag"));
    auto r = parse("/oauth/auth");
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().empty());
    // With a base the same text resolves.
    auto base = must_parse("https://example.com/a/b");
    EXPECT_EQ(must_parse("/oauth/auth", &base).href(), "https://example.com/oauth/auth");
    EXPECT_EQ(must_parse("c", &base).href(), "https://example.com/a/c");
    EXPECT_EQ(must_parse("../x?y#z", &base).href(), "https://example.com/x?y#z");
}

TEST(Url, InvalidUrlsFail) {
    EXPECT_FALSE(parse("https://"));
    EXPECT_FALSE(parse("https://exa mple.com/"));
    EXPECT_FALSE(parse("https://example.com:65536/"));
    EXPECT_FALSE(parse("https://example.com:12ab/"));
    EXPECT_FALSE(parse("http://[::1/"));
    EXPECT_FALSE(parse("http://1.2.3.256/"));
    EXPECT_FALSE(parse("https://user@/"));
}

TEST(Url, ShellSchemes) {
    // The deep-link callback: a non-special scheme with a host.
    auto cb = must_parse("morvane://oauth/callback?code=x&state=y#frag");
    EXPECT_EQ(cb.scheme(), "morvane");
    EXPECT_FALSE(cb.is_special());
    EXPECT_EQ(cb.host(), std::optional<std::string_view>("oauth"));
    EXPECT_EQ(cb.path(), "/callback");
    EXPECT_EQ(cb.query(), std::optional<std::string_view>("code=x&state=y"));
    EXPECT_EQ(cb.fragment(), std::optional<std::string_view>("frag"));
    EXPECT_EQ(cb.href(), "morvane://oauth/callback?code=x&state=y#frag");
    EXPECT_EQ(must_parse("MORVANE://oauth/callback").href(), "morvane://oauth/callback");
    // The asset origin and its http(s) form.
    auto asset = must_parse("morvane-asset://localhost/app/main.js");
    EXPECT_EQ(asset.host(), std::optional<std::string_view>("localhost"));
    EXPECT_EQ(asset.path(), "/app/main.js");
    auto local = must_parse("https://morvane-asset.localhost/");
    EXPECT_EQ(local.host(), std::optional<std::string_view>("morvane-asset.localhost"));
    // Non-special hosts keep their case; special ones are lowercased.
    EXPECT_EQ(must_parse("morvane://OAuth/x").host(), std::optional<std::string_view>("OAuth"));
    auto ipc = must_parse("ipc://localhost/open_external");
    EXPECT_EQ(ipc.path(), "/open_external");
}

TEST(Url, ComponentsOfAFullUrl) {
    auto u = must_parse("https://u:p@[::1]:8080/a/./b/../c?x=1&y=%zz#top");
    EXPECT_EQ(u.username(), "u");
    EXPECT_EQ(u.password(), "p");
    EXPECT_EQ(u.host(), std::optional<std::string_view>("[::1]"));
    EXPECT_EQ(u.port(), std::optional<std::uint16_t>(8080));
    EXPECT_EQ(u.path(), "/a/c");
    EXPECT_EQ(u.query(), std::optional<std::string_view>("x=1&y=%zz"));
    EXPECT_EQ(u.fragment(), std::optional<std::string_view>("top"));
    EXPECT_EQ(u.href(), "https://u:p@[::1]:8080/a/c?x=1&y=%zz#top");
    // An empty query and fragment are present but empty.
    auto e = must_parse("https://h/?#");
    EXPECT_EQ(e.query(), std::optional<std::string_view>(""));
    EXPECT_EQ(e.fragment(), std::optional<std::string_view>(""));
    auto n = must_parse("https://h");
    EXPECT_EQ(n.path(), "/");
    EXPECT_FALSE(n.query().has_value());
    EXPECT_FALSE(n.fragment().has_value());
    EXPECT_TRUE(n.is_special());
    EXPECT_FALSE(n.has_opaque_path());
}

TEST(Url, HostsAreNormalised) {
    EXPECT_EQ(must_parse("http://0x7f.1/").host(), std::optional<std::string_view>("127.0.0.1"));
    EXPECT_EQ(must_parse("http://[0:0:0:0:0:ffff:7f00:1]/").host(),
              std::optional<std::string_view>("[::ffff:7f00:1]"));
    EXPECT_EQ(must_parse("http://B\xC3\xBC" "cher.de/").host(),
              std::optional<std::string_view>("xn--bcher-kva.de"));
    EXPECT_EQ(must_parse("http://%41.com/").host(), std::optional<std::string_view>("a.com"));
}

TEST(Url, UnicodeDomainsFollowUts46WithTheUrlStandardsOptions) {
    struct Case {
        const char* input;
        const char* host;  // nullptr: the URL is refused
    } cases[] = {
        {"https://\xE2\x99\xA5.net/", "xn--g6h.net"},              // a symbol UTS 46 allows
        {"https://a\xE2\x80\xA0--.de/", "xn--a---kp0a.de"},        // hyphens are not checked
        {"https://fa\xC3\x9F.de/", "xn--fa-hia.de"},                // nontransitional: ß stays
        {"https://\xEF\xBC\xA1\xE3\x80\x82" "com/", "a.com"},  // full-width A, ideographic full stop
        {"https://\xD9\x8A" "a/", nullptr},  // mixed directions
        {"https://\xE2\x80\x8D.example/", nullptr},              // a lone joiner
        {"https://xn--a.\xC3\x9F/", nullptr},                     // an invalid ACE label beside Unicode
        {"https://\xEF\xBF\xBD.com/", nullptr},                    // U+FFFD is disallowed
    };
    for (const auto& c : cases) {
        auto r = parse(c.input);
        if (!c.host) {
            ASSERT_FALSE(r) << c.input;
            EXPECT_EQ(r.error(), "invalid host") << c.input;
        } else {
            ASSERT_TRUE(r) << c.input;
            EXPECT_EQ(r->host(), std::optional<std::string_view>(c.host)) << c.input;
        }
    }
}

TEST(Url, CapitalSharpSMapsAsCurrentUts46Does) {
    EXPECT_EQ(must_parse("https://gro\xE1\xBA\x9E.de/").host(), std::optional<std::string_view>("xn--gro-7ka.de"));
}

TEST(Url, OverlongInputIsRefused) {
    std::string huge = "https://example.com/" + std::string((std::size_t{1} << 24), 'a');
    EXPECT_FALSE(parse(huge));
    std::string long_path = "https://example.com/" + std::string(1 << 20, 'a');
    EXPECT_EQ(must_parse(long_path).path().size(), (1u << 20) + 1);
}

TEST(Url, InvalidUtf8InInputIsReplaced) {
    auto u = must_parse("https://h/\xFF?\xC3");
    EXPECT_EQ(u.path(), "/%EF%BF%BD");
    EXPECT_EQ(u.query(), std::optional<std::string_view>("%EF%BF%BD"));
}

TEST(Url, ClientIdFromQuery) {
    auto u = must_parse("https://example.com/oauth/auth?response_type=code&client_id=morvane%2Ddesktop");
    auto pairs = mv::url::parse_form_urlencoded(*u.query());
    ASSERT_EQ(pairs.size(), 2u);
    EXPECT_EQ(pairs[1], (std::pair<std::string, std::string>("client_id", "morvane-desktop")));
    auto plus = mv::url::parse_form_urlencoded("a+b=c+d&&=&x");
    ASSERT_EQ(plus.size(), 3u);
    EXPECT_EQ(plus[0], (std::pair<std::string, std::string>("a b", "c d")));
    EXPECT_EQ(plus[1], (std::pair<std::string, std::string>("", "")));
    EXPECT_EQ(plus[2], (std::pair<std::string, std::string>("x", "")));
}

TEST(Url, PercentDecodeAndRepair) {
    EXPECT_EQ(mv::url::percent_decode("/app/%6Dain.js"), "/app/main.js");
    EXPECT_EQ(mv::url::percent_decode("%"), "%");
    EXPECT_EQ(mv::url::percent_decode("%4"), "%4");
    EXPECT_EQ(mv::url::percent_decode("%zz%41"), "%zzA");
    EXPECT_EQ(mv::url::percent_decode("%C3%A4"), "\xC3\xA4");
    EXPECT_EQ(mv::url::percent_decode("%ff"), "\xFF");
    EXPECT_EQ(mv::url::utf8_repair("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(mv::url::utf8_repair("\xC3"), "\xEF\xBF\xBD");
    EXPECT_EQ(mv::url::utf8_repair("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
    EXPECT_EQ(mv::url::utf8_repair("\xF0\x9F\x98\x80"), "\xF0\x9F\x98\x80");
    EXPECT_EQ(mv::url::utf8_repair("\xF0\x9F\x98"), "\xEF\xBF\xBD");
    EXPECT_EQ(mv::url::utf8_repair("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");  // overlong
}

TEST(Url, CopiesAreIndependent) {
    auto a = must_parse("https://example.com/x?y#z");
    mv::url::Url b = a;
    a = must_parse("mailto:q");
    EXPECT_EQ(b.href(), "https://example.com/x?y#z");
    EXPECT_EQ(b.path(), "/x");
    EXPECT_EQ(a.path(), "q");
}

}  // namespace
