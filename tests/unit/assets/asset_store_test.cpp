// The store's four operations on the fixture bundle.

#include "mv/assets/asset_store.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "assets_fixture_bundle.hpp"
#include "test_support.hpp"

namespace {

using mv::assets::CspHash;
using mv::assets::CspHashKind;

// Every test here reads the same fixture store that `mv_test::fixture::embedded_store()` answers,
// so a test that changed it would affect the others.
const mv::assets::AssetStore& store() { return mv_test::fixture::embedded_store(); }

// The expected list holds the hash source of every fixture key ending in ".js". Two files with
// identical bytes give the same hash, so the set keeps one entry for them.
std::vector<std::string> expected_script_hashes() {
    std::set<std::string> hashes;  // sorted by bytes, no duplicates
    for (const std::string& key : mv_test::fixture_keys()) {
        if (key.ends_with(".js")) hashes.insert(mv_test::sha256_source(mv_test::fixture_file(key)));
    }
    // Copying the set yields the hashes in ascending byte order, the order the store's tables are
    // compared against.
    return {hashes.begin(), hashes.end()};
}

// Each hash's kind is checked non-fatally, so a wrong kind is reported but the sources are still
// collected. The result is plain text, so a whole list can be compared with one EXPECT_EQ.
std::vector<std::string> sources(const std::vector<CspHash>& hashes) {
    std::vector<std::string> out;
    for (const CspHash& h : hashes) {
        EXPECT_EQ(h.kind, CspHashKind::Script);
        out.emplace_back(h.source);
    }
    return out;
}

TEST(AssetStore, Sha256SourceHasTheExpectedForm) {
    // SHA-256 of the empty text, a published value.
    EXPECT_EQ(mv_test::sha256_source(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
    // The form is a quote, "sha256-", 44 base64 characters for the 32 digest bytes, and a closing
    // quote: 1 + 7 + 44 + 1 = 53.
    EXPECT_EQ(mv_test::sha256_source(mv_test::fixture_file("/app/main.js")).size(), 53u);
}

TEST(AssetStore, PrepareDoesNothing) {
    // After prepare() runs, a look-up must still find "/index.html".
    store().prepare();
    EXPECT_TRUE(store().look_up("/index.html"));
}

TEST(AssetStore, LookUpAnswersTheUncompressedBytesOfEveryFile) {
    for (const std::string& key : mv_test::fixture_keys()) {
        const auto bytes = store().look_up(key);
        ASSERT_TRUE(bytes) << key;
        EXPECT_EQ(*bytes, mv_test::fixture_file(key)) << key;
    }
}

// Only an exact key matches. A key without its leading slash, the empty path, "/" and the folder
// prefix "/app" of "/app/main.js" all answer nothing.
TEST(AssetStore, LookUpAnswersNothingForAPathThatIsNoKey) {
    EXPECT_FALSE(store().look_up("/missing.js"));
    EXPECT_FALSE(store().look_up("index.html")) << "keys begin with a slash";
    EXPECT_FALSE(store().look_up(""));
    EXPECT_FALSE(store().look_up("/"));
    EXPECT_FALSE(store().look_up("/app"));
}

TEST(AssetStore, EnumerateListsEveryEntryInTableOrder) {
    const auto entries = store().enumerate();
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        keys.emplace_back(entries[i].key);
        // The table order is the perfect hash's: each key lands on its own position.
        EXPECT_EQ(store().find(entries[i].key), &entries[i]);
        EXPECT_FALSE(entries[i].compressed.empty());
        const auto bytes = mv::assets::AssetStore::decompress(entries[i]);
        ASSERT_TRUE(bytes);
        // Each entry's recorded size must equal the length of its decompressed bytes.
        EXPECT_EQ(bytes->size(), entries[i].size);
    }
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, mv_test::fixture_keys());
}

TEST(AssetStore, ScriptHashesCoverEveryScriptSortedAndUnique) {
    const auto expected = expected_script_hashes();
    // main.js, util.js and copy.js, whose bytes are util.js's.
    EXPECT_EQ(expected.size(), 2u);
    const auto tables = store().tables();
    std::vector<std::string> stored;
    for (const CspHash& h : tables.script_hashes) stored.emplace_back(h.source);
    EXPECT_EQ(stored, expected);
}

TEST(AssetStore, PageHashesOfAPageWithoutInlineScriptsAreTheScriptHashes) {
    EXPECT_EQ(sources(store().page_hashes("/index.html")), expected_script_hashes());
    EXPECT_EQ(sources(store().page_hashes("/about.html")), expected_script_hashes());
}

// The page's own inline script hashes follow the bundle's sorted script hashes, in the order given
// here.
TEST(AssetStore, PageHashesAppendThePagesOwnInlineScripts) {
    auto expected = expected_script_hashes();
    // The parser turns CRLF into LF before the script sees its text.
    expected.push_back(mv_test::sha256_source("\nwindow.first = 1;\n"));
    expected.push_back(mv_test::sha256_source("window.second = 2;"));
    EXPECT_EQ(sources(store().page_hashes("/inline.html")), expected);
}

// A script path, or a path that is no page, falls back to the bundle-wide script hashes alone.
TEST(AssetStore, PageHashesOfAnUnknownPathAreTheScriptHashes) {
    EXPECT_EQ(sources(store().page_hashes("/app/main.js")), expected_script_hashes());
    EXPECT_EQ(sources(store().page_hashes("/nowhere.html")), expected_script_hashes());
}

TEST(AssetStore, PerPageMapHoldsEveryHtmlFile) {
    const auto pages = store().tables().pages;
    std::vector<std::string> keys;
    for (const auto& page : pages) keys.emplace_back(page.page);
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<std::string>{"/about.html", "/broken.html", "/docs/index.html", "/index.html",
                                              "/inline.html", "/nonce.html"}));
    // The page table's displacement count is the bucket count phf_bucket_count gives for the six
    // pages.
    EXPECT_EQ(store().tables().page_displacements.size(), mv::assets::phf_bucket_count(pages.size()));
}

}  // namespace
