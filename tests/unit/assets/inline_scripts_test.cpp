// Finding a page's own inline scripts, and the generator's other pieces.

#include "inline_scripts.hpp"

#include <gtest/gtest.h>

#include "mv/assets/asset_store.hpp"
#include "test_support.hpp"
#include "web_bundle.hpp"

namespace {

using mv::bundle::inline_scripts;
using Scripts = std::vector<std::string>;

// Each case must give an empty list: a script with src only, an empty document, and markup with no
// script element.
TEST(InlineScripts, APageWithoutInlineScriptsHasNone) {
    EXPECT_EQ(inline_scripts("<!DOCTYPE html><script type=module src=\"/app/main.js\"></script>"), Scripts{});
    EXPECT_EQ(inline_scripts(""), Scripts{});
    EXPECT_EQ(inline_scripts("<p>no scripts</p>"), Scripts{});
}

// Results keep document order; tag names match regardless of case, a space before the closing ">"
// is accepted, and an empty script still adds one empty string.
TEST(InlineScripts, TheTextOfEachScriptWithoutSrc) {
    EXPECT_EQ(inline_scripts("<script>a()</script><p>x</p><script type=\"module\">b()</script>"),
              (Scripts{"a()", "b()"}));
    EXPECT_EQ(inline_scripts("<SCRIPT>upper()</SCRIPT >"), Scripts{"upper()"});
    EXPECT_EQ(inline_scripts("<script></script>"), Scripts{""});
}

TEST(InlineScripts, ScriptsWithSrcAreSkipped) {
    EXPECT_EQ(inline_scripts("<script src=a.js></script><script SRC='b.js'>ignored</script><script>c</script>"),
              Scripts{"c"});
    // Only an attribute named exactly src excludes a script, so data-src does not; a quoted value
    // holding "src=x >" must neither end the tag nor count as src.
    EXPECT_EQ(inline_scripts("<script data-src=\"x\">kept</script>"), Scripts{"kept"});
    EXPECT_EQ(inline_scripts("<script title=\"src=x >\">kept</script>"), Scripts{"kept"})
        << "a quoted value may hold src= and >";
}

TEST(InlineScripts, CommentsAndLookalikesAreSkipped) {
    EXPECT_EQ(inline_scripts("<!-- <script>no</script> --><script>yes</script>"), Scripts{"yes"});
    EXPECT_EQ(inline_scripts("<scripts>no</scripts><noscript>no</noscript>"), Scripts{});
    // The body ends only at a real closing script tag, so "</b" and "</scripts>" inside the code
    // stay in the text.
    EXPECT_EQ(inline_scripts("<script>if (a </b) x = '</scripts>';</script>"),
              Scripts{"if (a </b) x = '</scripts>';"});
}

TEST(InlineScripts, LineBreaksAreNormalised) {
    // CRLF becomes one LF and a lone CR becomes LF: "\r\na\rb\n" gives "\na\nb\n".
    EXPECT_EQ(inline_scripts("<script>\r\na\rb\n</script>"), Scripts{"\na\nb\n"});
}

TEST(InlineScripts, AnUnclosedScriptRunsToTheEnd) {
    EXPECT_EQ(inline_scripts("<script>tail()"), Scripts{"tail()"});
}

TEST(Generator, Sha256SourceMatchesAnIndependentComputation) {
    // The same inputs go through the libsodium helper; the fixed literal pins the quoted
    // 'sha256-…' format independently of that helper.
    for (const char* text : {"", "abc", "export const a = 1;\n"})
        EXPECT_EQ(mv::bundle::sha256_source(text), mv_test::sha256_source(text));
    EXPECT_EQ(mv::bundle::sha256_source("abc"), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
}

TEST(Generator, BrotliStreamsRoundTrip) {
    for (const std::string& text : {std::string(), std::string("x"), std::string(100000, 'a')}) {
        const auto compressed = mv::bundle::brotli_compress(text);
        ASSERT_TRUE(compressed);
        const unsigned char* data = reinterpret_cast<const unsigned char*>(compressed->data());
        const mv::assets::AssetEntry entry{"/x", {data, compressed->size()}, text.size()};
        EXPECT_EQ(mv::assets::AssetStore::decompress(entry), text);
        // Declaring one byte more than the real size must make decompress fail, so the stored size
        // is checked against the output.
        const mv::assets::AssetEntry wrong_size{"/x", {data, compressed->size()}, text.size() + 1};
        EXPECT_FALSE(mv::assets::AssetStore::decompress(wrong_size));
    }
}

TEST(Generator, NamespaceNames) {
    // Names of identifiers joined by "::" pass; empty text, an empty segment at either end, a
    // leading digit or a space fail.
    EXPECT_TRUE(mv::bundle::is_namespace_name("mv::assets"));
    EXPECT_TRUE(mv::bundle::is_namespace_name("mv_test"));
    EXPECT_FALSE(mv::bundle::is_namespace_name(""));
    EXPECT_FALSE(mv::bundle::is_namespace_name("mv::"));
    EXPECT_FALSE(mv::bundle::is_namespace_name("::mv"));
    EXPECT_FALSE(mv::bundle::is_namespace_name("1mv"));
    EXPECT_FALSE(mv::bundle::is_namespace_name("mv assets"));
}

}  // namespace
