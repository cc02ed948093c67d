// Answering requests to the asset origin: path reading, fallbacks, headers,
// the policy header, content types and the failure answer.

#include "mv/assets/serve.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "assets_fixture_bundle.hpp"
#include "assets_noindex_bundle.hpp"
#include "test_support.hpp"

namespace {

using mv::assets::AssetResponse;
using mv::assets::serve;

// The asset origin, used both as the prefix of each request URL and as the requesting window's
// origin in get.
const std::string origin(mv::assets::asset_origin);

// Serves a path relative to the asset origin from the fixture store under the shell policy;
// path_and_more may include a query and a fragment.
AssetResponse get(std::string_view path_and_more) {
    return serve(mv_test::fixture::embedded_store(), mv_test::shell_policy(), origin + std::string(path_and_more),
                 origin);
}

// Returns the value of the first header whose name matches exactly, case included, or nullopt.
std::optional<std::string> header(const AssetResponse& r, std::string_view name) {
    for (const auto& [n, v] : r.headers) {
        if (n == name) return v;
    }
    return std::nullopt;
}

// Names in the order serve emitted them, so tests can check both which headers appear and their
// order.
std::vector<std::string> header_names(const AssetResponse& r) {
    std::vector<std::string> names;
    for (const auto& h : r.headers) names.push_back(h.first);
    return names;
}

// Which fixture file answered: the body is compared with the file on disk.
void expect_file(const AssetResponse& r, std::string_view key) {
    EXPECT_EQ(r.status, 200);
    // Compares the body's raw bytes with the file as read from the fixture folder.
    EXPECT_EQ(r.body, mv_test::fixture_file(key)) << "expected " << key;
}

// Matching either the bare name or the name followed by a space keeps a directive from matching a
// longer name that begins with it; an empty string means the directive is absent.
std::string directive(const std::string& csp, std::string_view name) {
    for (const std::string& d : mv_test::split_directives(csp)) {
        if (d == name || d.starts_with(std::string(name) + " ")) return d;
    }
    return {};
}

// Hashes of all .js fixture files; the set removes duplicates from identical files and sorts the
// hashes as strings.
std::vector<std::string> sorted_script_hashes() {
    std::set<std::string> hashes;
    for (const std::string& key : mv_test::fixture_keys()) {
        if (key.ends_with(".js")) hashes.insert(mv_test::sha256_source(mv_test::fixture_file(key)));
    }
    return {hashes.begin(), hashes.end()};
}

// 'self', then the sorted bundle hashes, then the extra hashes in the given order; with two
// scripts and no extras this is "script-src 'self' h1 h2".
std::string expected_script_src(const std::vector<std::string>& extra = {}) {
    std::string out = "script-src 'self'";
    for (const auto& h : sorted_script_hashes()) out += " " + h;
    for (const auto& h : extra) out += " " + h;
    return out;
}

// --- Path reading -----------------------------------------------------------

TEST(RequestedPath, FollowsTheStepsOfTheAssetOrigin) {
    using mv::assets::requested_path;
    // Steps in the order the cases pin down: only the asset origin's path counts, query and
    // fragment are cut at whichever of ? or # comes first, one trailing slash goes, one leading
    // slash goes, then escapes are decoded; an empty result means index.html.
    EXPECT_EQ(requested_path(origin), "index.html");
    EXPECT_EQ(requested_path(origin + "/"), "index.html");
    EXPECT_EQ(requested_path(origin + "/app/main.js"), "app/main.js");
    EXPECT_EQ(requested_path(origin + "/app/main.js?v=2#x"), "app/main.js");
    // The fragment begins first, so the ? inside it is cut with it.
    EXPECT_EQ(requested_path(origin + "/app/main.js#x?v=2"), "app/main.js");
    EXPECT_EQ(requested_path(origin + "/index.html/"), "index.html");
    EXPECT_EQ(requested_path(origin + "/app//"), "app/") << "only one trailing slash is dropped";
    EXPECT_EQ(requested_path(origin + "//app/main.js"), "/app/main.js") << "only one leading slash is removed";
    EXPECT_EQ(requested_path(origin + "/app/%6Dain.js"), "app/main.js");
    EXPECT_EQ(requested_path(origin + "/a%2"), "a%2") << "a percent sign without two hex digits stays";
    EXPECT_EQ(requested_path(origin + "/a%zz"), "a%zz");
    EXPECT_EQ(requested_path(origin + "/%FF"), "\xEF\xBF\xBD") << "invalid UTF-8 becomes U+FFFD";
    EXPECT_EQ(requested_path(origin + "/a%2F"), "a/") << "decoding comes after the slash is dropped";
    EXPECT_EQ(requested_path("https://example.com/app/main.js"), "index.html") << "another origin reads as empty";
    EXPECT_EQ(requested_path("morvane-asset://other/app/main.js"), "index.html");
    EXPECT_EQ(requested_path(""), "index.html");
}

TEST(CandidateKeys, AreTriedInOrder) {
    // Four keys in order, whether or not the path starts with "/": the exact key, the key plus
    // .html, the folder's index.html, and finally the root index page.
    EXPECT_EQ(mv::assets::candidate_keys("app/main"),
              (std::vector<std::string>{"/app/main", "/app/main.html", "/app/main/index.html", "/index.html"}));
    EXPECT_EQ(mv::assets::candidate_keys("/x"),
              (std::vector<std::string>{"/x", "/x.html", "/x/index.html", "/index.html"}));
}

// --- Which file answers -----------------------------------------------------

TEST(Serve, RootAndEmptyPathAnswerTheIndexPage) {
    // A query or a fragment alone still leaves an empty path.
    expect_file(get(""), "/index.html");
    expect_file(get("/"), "/index.html");
    expect_file(get("?x=1"), "/index.html");
    expect_file(get("#top"), "/index.html");
}

TEST(Serve, AFileAnswersItsOwnPath) {
    expect_file(get("/app/main.js"), "/app/main.js");
    expect_file(get("/icons/logo.png"), "/icons/logo.png");
    // A key without an extension is found by its exact name.
    expect_file(get("/LICENSE"), "/LICENSE");
}

TEST(Serve, QueryAndFragmentAreIgnored) {
    expect_file(get("/app/main.js?v=2#x"), "/app/main.js");
    expect_file(get("/data.json#frag"), "/data.json");
}

TEST(Serve, ATrailingSlashIsDropped) {
    expect_file(get("/index.html/"), "/index.html");
    // The trailing slash goes first, so "/docs/" then resolves the same way as "/docs" below.
    expect_file(get("/docs/"), "/docs/index.html");
}

TEST(Serve, PercentEscapesAreDecoded) {
    expect_file(get("/app/%6Dain.js"), "/app/main.js");
    expect_file(get("/files/my%20file.txt"), "/files/my file.txt");
    // Escapes decode to UTF-8 bytes, so a non-ASCII file name matches by the bytes of its key.
    expect_file(get("/files/gr%C3%BC%C3%9Fe.txt"), "/files/grüße.txt");
}

TEST(Serve, APathIsTriedAsPageAndAsFolder) {
    expect_file(get("/about"), "/about.html");
    expect_file(get("/docs"), "/docs/index.html");
    // /app/main is neither /app/main.html nor /app/main/index.html.
    expect_file(get("/app/main"), "/index.html");
}

TEST(Serve, EveryPathThatNamesNoFileAnswersTheIndexPage) {
    // Routes, a folder without its own index page, escapes that decode to nothing real, and "//"
    // (which reduces to an empty path) all fall back; each answer is typed and given a policy as
    // the index page it serves.
    for (const char* path : {"/games/123", "/app/", "/app", "/settings?tab=2", "/%FF", "/a%2", "//"}) {
        const auto r = get(path);
        expect_file(r, "/index.html");
        EXPECT_EQ(header(r, "Content-Type"), "text/html") << path;
        EXPECT_TRUE(header(r, "Content-Security-Policy")) << path;
    }
}

TEST(Serve, AMissingScriptAnswersTheIndexPageTypedAsHtml) {
    // Type and policy follow the file actually served, not the requested extension, so a missing
    // .js is answered as HTML.
    const auto r = get("/app/missing.js");
    expect_file(r, "/index.html");
    EXPECT_EQ(header(r, "Content-Type"), "text/html");
    EXPECT_TRUE(header(r, "Content-Security-Policy"));
}

TEST(Serve, AUrlOfAnotherOriginAnswersTheIndexPage) {
    const auto r = serve(mv_test::fixture::embedded_store(), mv_test::shell_policy(),
                         "https://example.com/app/main.js", origin);
    expect_file(r, "/index.html");
}

// --- Headers ------------------------------------------------------------------

TEST(Serve, HtmlAnswersCarryExactlyThreeHeaders) {
    const auto r = get("/");
    // HTML answers carry exactly these headers in this order, and the allowed origin is the one
    // passed to serve.
    EXPECT_EQ(header_names(r),
              (std::vector<std::string>{"Access-Control-Allow-Origin", "Content-Type", "Content-Security-Policy"}));
    EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), origin);
}

TEST(Serve, OtherAnswersCarryNoPolicy) {
    // Scripts, JSON, images including SVG, and a file without extension get no policy header.
    for (const char* path : {"/app/main.js", "/data.json", "/icons/logo.png", "/icons/icon.svg", "/LICENSE"}) {
        const auto r = get(path);
        EXPECT_EQ(header_names(r), (std::vector<std::string>{"Access-Control-Allow-Origin", "Content-Type"}))
            << path;
    }
}

TEST(Serve, AllowOriginIsTheRequestingWindowsOrigin) {
    // The allowed origin repeats the caller-supplied window origin, whatever it is, rather than
    // the asset origin.
    const auto r = serve(mv_test::fixture::embedded_store(), mv_test::shell_policy(), origin + "/app/main.js",
                         "https://other.example");
    EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), "https://other.example");
}

// --- The policy header --------------------------------------------------------

TEST(Serve, PolicyHasExactlyTheTenDirectives) {
    // A name is the text before the first space; sorting makes this check independent of order,
    // and the header must not end in a separator or a space.
    const auto csp = header(get("/"), "Content-Security-Policy");
    ASSERT_TRUE(csp);
    std::vector<std::string> names;
    for (const std::string& d : mv_test::split_directives(*csp)) names.push_back(d.substr(0, d.find(' ')));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"base-uri", "connect-src", "default-src", "font-src", "form-action",
                                               "frame-src", "img-src", "object-src", "script-src", "style-src"}));
    EXPECT_FALSE(csp->ends_with(";"));
    EXPECT_FALSE(csp->ends_with(" "));
}

TEST(Serve, PolicyKeepsTheConfiguredDirectives) {
    const auto csp = *header(get("/"), "Content-Security-Policy");
    // Directives that receive no hashes or nonces appear exactly as configured in shell_policy.
    EXPECT_EQ(directive(csp, "base-uri"), "base-uri 'self'");
    EXPECT_EQ(directive(csp, "connect-src"), "connect-src 'self' ipc: http://ipc.localhost https://app.morvane.example");
    EXPECT_EQ(directive(csp, "form-action"), "form-action 'none'");
    EXPECT_EQ(directive(csp, "object-src"), "object-src 'none'");
    EXPECT_EQ(directive(csp, "img-src"),
              "img-src 'self' data: blob: https://app.morvane.example https://www.morvane.example");
}

TEST(Serve, ScriptSrcIsSelfThenTheSortedHashes) {
    const auto csp = *header(get("/"), "Content-Security-Policy");
    EXPECT_EQ(directive(csp, "script-src"), expected_script_src());
    EXPECT_EQ(directive(csp, "style-src"), "style-src 'self' 'unsafe-inline'");
}

TEST(Serve, TheWholeHeaderIsTheMapInNameOrder) {
    // The directives follow the policy map's name order, joined by "; "; only script-src gains the
    // bundle hashes, while style-src stays as configured because it is never extended.
    std::string expected =
        "base-uri 'self'; connect-src 'self' ipc: http://ipc.localhost https://app.morvane.example; "
        "default-src 'self'; font-src 'self' data:; form-action 'none'; "
        "frame-src https://app.morvane.example https://challenges.cloudflare.com; "
        "img-src 'self' data: blob: https://app.morvane.example https://www.morvane.example; "
        "object-src 'none'; " +
        expected_script_src() + "; style-src 'self' 'unsafe-inline'";
    EXPECT_EQ(header(get("/"), "Content-Security-Policy"), expected);
}

TEST(Serve, InlineScriptHashesFollowTheBundlesHashes) {
    // The page's inline script hashes come after the bundle's, in page order; the first script's
    // text keeps its leading and trailing newlines.
    const auto csp = *header(get("/inline.html"), "Content-Security-Policy");
    EXPECT_EQ(directive(csp, "script-src"),
              expected_script_src({mv_test::sha256_source("\nwindow.first = 1;\n"),
                                   mv_test::sha256_source("window.second = 2;")}));
    EXPECT_EQ(directive(csp, "style-src"), "style-src 'self' 'unsafe-inline'");
}

TEST(Serve, TwoRequestsGetTheSameHeader) {
    // The root and an unknown route both serve index.html, which has no nonce placeholders, so the
    // two answers must match in every header and in the body.
    const auto a = get("/");
    const auto b = get("/some/route");
    EXPECT_EQ(header(a, "Content-Security-Policy"), header(b, "Content-Security-Policy"));
    EXPECT_EQ(a.headers, b.headers);
    EXPECT_EQ(a.body, b.body);
}

TEST(Serve, SelfIsNotAddedTwice) {
    const auto csp = *header(get("/"), "Content-Security-Policy");
    const std::string script_src = directive(csp, "script-src");
    // find and rfind agree only if 'self' occurs once, so the configured 'self' must not be
    // followed by another.
    EXPECT_EQ(script_src.find("'self'"), script_src.rfind("'self'"));
}

TEST(Serve, ScriptNoncesReplaceThePlaceholdersAndExtendScriptSrc) {
    const auto r = get("/nonce.html");
    // Nonces are expected as runs of decimal digits in the script tag, one captured per
    // placeholder.
    const std::regex nonce_attr("<script nonce=\"([0-9]+)\">");
    std::vector<std::string> nonces;
    for (auto it = std::sregex_iterator(r.body.begin(), r.body.end(), nonce_attr); it != std::sregex_iterator(); ++it)
        nonces.push_back((*it)[1]);
    ASSERT_EQ(nonces.size(), 2u);
    EXPECT_NE(nonces[0], nonces[1]) << "one fresh number per occurrence";
    EXPECT_EQ(r.body.find(mv::assets::script_nonce_placeholder), std::string::npos);
    // style-src is never extended: its placeholder stays as it is.
    EXPECT_NE(r.body.find("<style nonce=\"__MV_STYLE_NONCE__\">"), std::string::npos);

    const auto csp = *header(r, "Content-Security-Policy");
    // In script-src the nonces come first, in page order, then the bundle hashes, then the hashes
    // of the page's inline scripts.
    std::string expected = "script-src 'self' 'nonce-" + nonces[0] + "' 'nonce-" + nonces[1] + "'";
    for (const auto& h : sorted_script_hashes()) expected += " " + h;
    // The page's own inline scripts are hashed too, nonce or not.
    expected += " " + mv_test::sha256_source("window.a = 1;") + " " + mv_test::sha256_source("window.b = 2;");
    EXPECT_EQ(directive(csp, "script-src"), expected);
    EXPECT_EQ(directive(csp, "style-src"), "style-src 'self' 'unsafe-inline'");

    const auto again = get("/nonce.html");
    // A second request for the same page must give a different body, so nonces are chosen afresh
    // for each request.
    EXPECT_NE(again.body, r.body) << "fresh nonces for every request";
}

TEST(Serve, StyleSrcIsExtendedWhenNotListedAsNeverExtended) {
    auto policy = mv_test::shell_policy();
    // With never_extended empty, style-src also takes its placeholder's nonce, appended after the
    // configured values.
    policy.never_extended.clear();
    const auto r = serve(mv_test::fixture::embedded_store(), policy, origin + "/nonce.html", origin);
    const std::regex style_attr("<style nonce=\"([0-9]+)\">");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.body, m, style_attr));
    EXPECT_EQ(directive(*header(r, "Content-Security-Policy"), "style-src"),
              "style-src 'self' 'unsafe-inline' 'nonce-" + m[1].str() + "'");
}

TEST(Serve, ScriptSrcIsCreatedWhenThePolicyLacksIt) {
    auto policy = mv_test::shell_policy();
    // Without a script-src entry, serve must create one that starts with 'self', the same as the
    // usual configured value.
    policy.directives.erase("script-src");
    const auto r = serve(mv_test::fixture::embedded_store(), policy, origin + "/", origin);
    EXPECT_EQ(directive(*header(r, "Content-Security-Policy"), "script-src"), expected_script_src());
}

TEST(Serve, ScriptSrcStaysWhenNeverExtended) {
    auto policy = mv_test::shell_policy();
    // If script-src is never extended, it gets neither hashes nor nonces, and the script
    // placeholders stay in the body.
    policy.never_extended.push_back("script-src");
    const auto r = serve(mv_test::fixture::embedded_store(), policy, origin + "/nonce.html", origin);
    EXPECT_EQ(directive(*header(r, "Content-Security-Policy"), "script-src"), "script-src 'self'");
    EXPECT_NE(r.body.find(mv::assets::script_nonce_placeholder), std::string::npos);
}

TEST(PolicyHeader, WithoutHashesOrNoncesThePolicyIsUnchanged) {
    mv::ContentPolicy policy;
    policy.directives.emplace("default-src", "'none'");
    // A configured value written with two spaces is expected with one, and directives are joined
    // by "; " with nothing added.
    policy.directives.emplace("img-src", "'self'  data:");
    EXPECT_EQ(mv::assets::policy_header(policy, {}, {}, {}), "default-src 'none'; img-src 'self' data:");
}

// --- Bodies and content types -------------------------------------------------

TEST(Serve, InvalidUtf8InAPageIsReplaced) {
    const auto r = get("/broken.html");
    EXPECT_EQ(r.status, 200);
    // Three replacement characters are expected: two for the invalid bytes that sit together and
    // one where a sequence is cut short.
    EXPECT_EQ(r.body, "<!DOCTYPE html>\n<p>bad \xEF\xBF\xBD\xEF\xBF\xBD bytes and \xEF\xBF\xBD cut</p>\n");
    EXPECT_EQ(header(r, "Content-Type"), "text/html");
}

TEST(Serve, ContentTypesOfEachFileKind) {
    const std::map<std::string, std::string> cases = {
        {"/app/main.js", "text/javascript"},
        {"/styles/app.css", "text/css"},
        {"/data.json", "application/json"},
        {"/files/notes.txt", "text/plain"},
        {"/icons/icon.svg", "image/svg+xml"},  // begins with "<?xml" but is typed by extension
        {"/icons/logo.png", "image/png"},
        {"/index.html", "text/html"},
        {"/", "text/html"},
        {"/about", "text/html"},
        {"/LICENSE", "text/html"},  // no extension: the whole path decides
    };
    // Each path is checked for the type of the file it finally resolves to; "/" and "/about" get
    // text/html because they serve HTML pages.
    for (const auto& [path, type] : cases) EXPECT_EQ(header(get(path), "Content-Type"), type) << path;
}

// --- Failure --------------------------------------------------------------------

TEST(Serve, ABundleWithoutAnIndexPageAnswers500) {
    // Without /index.html there is no fallback, so every path that would use it gets 500, only the
    // allowed-origin header, and a body saying "not found".
    const auto& store = mv_test::noindex::embedded_store();
    for (const char* path : {"/", "/app/missing.js", "/nothing"}) {
        const auto r = serve(store, mv_test::shell_policy(), origin + path, origin);
        EXPECT_EQ(r.status, 500) << path;
        EXPECT_EQ(header_names(r), (std::vector<std::string>{"Access-Control-Allow-Origin"}));
        EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), origin);
        EXPECT_FALSE(r.body.empty());
        EXPECT_NE(r.body.find("not found"), std::string::npos) << r.body;
    }
    // Its one file is still served.
    const auto r = serve(store, mv_test::shell_policy(), origin + "/app/main.js", origin);
    // A direct hit needs no fallback, so the bundle's one file is served normally with its own
    // type.
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(header(r, "Content-Type"), "text/javascript");
}

}  // namespace
