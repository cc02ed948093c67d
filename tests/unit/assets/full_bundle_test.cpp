// A bundle of the real web client's shape: its 243 paths with stand-in
// content. The counts and the answers that depend only on the paths are
// those the real bundle must show.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "assets_full_bundle.hpp"
#include "mv/assets/serve.hpp"
#include "test_support.hpp"

namespace {

// Every test here reads the same store, the one built from the full bundle.
const mv::assets::AssetStore& store() { return mv_test::full::embedded_store(); }

// Only lines starting with '/' are kept, so blank and other lines in the list are skipped. If the
// file cannot be opened, the list is empty and the size assertion below fails.
std::vector<std::string> client_paths() {
    std::ifstream in(MV_ASSETS_FIXTURE_DIR "/../client_paths.txt");
    std::vector<std::string> paths;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with('/')) paths.push_back(line);
    }
    return paths;
}

// Serves the path under the asset origin and answers its Content-Type header, or an empty string
// when the response carries none.
std::string content_type_of(const std::string& path) {
    const auto r = mv::assets::serve(store(), mv_test::shell_policy(), std::string(mv::assets::asset_origin) + path,
                                     mv::assets::asset_origin);
    for (const auto& [name, value] : r.headers) {
        if (name == "Content-Type") return value;
    }
    return {};
}

TEST(SpecBundle, HasTheRealBundlesShape) {
    const auto paths = client_paths();
    ASSERT_EQ(paths.size(), 243u);
    EXPECT_EQ(store().enumerate().size(), 243u);
    // The 243 files are spread over 49 displacement buckets, and the 102 script hashes are the
    // whole bundle's.
    EXPECT_EQ(store().tables().file_displacements.size(), 49u);
    EXPECT_EQ(store().tables().script_hashes.size(), 102u);
    ASSERT_EQ(store().tables().pages.size(), 1u);
    EXPECT_EQ(store().tables().pages[0].page, "/index.html");
    // The only page has no inline scripts, so its one displacement is {0, 0} and page_hashes
    // returns just the 102 script hashes.
    EXPECT_TRUE(store().tables().pages[0].hashes.empty());
    ASSERT_EQ(store().tables().page_displacements.size(), 1u);
    EXPECT_EQ(store().tables().page_displacements[0], (mv::assets::Displacement{0, 0}));
    EXPECT_EQ(store().page_hashes("/index.html").size(), 102u);
}

// For each real path, flipping the lowest bit of one character at a time, as in 'a' (0x61) to '`'
// (0x60), must give a path that find() rejects. A flip that happens to produce another real path
// is skipped. This shows a look-up matches the whole key, not only the slot it hashes to.
TEST(SpecBundle, EveryPathIsFoundAndNoNearMiss) {
    const auto paths = client_paths();
    const std::set<std::string> all(paths.begin(), paths.end());
    for (const std::string& path : paths) {
        ASSERT_NE(store().find(path), nullptr) << path;
        for (std::size_t i = 0; i < path.size(); ++i) {
            std::string miss = path;
            miss[i] = static_cast<char>(miss[i] ^ 0x01);
            if (!all.contains(miss)) {
                EXPECT_EQ(store().find(miss), nullptr) << miss;
            }
        }
    }
}

// Each source must be 53 characters and start with "'sha256-". The strict less-than between
// neighbours proves the list is sorted with no duplicates.
TEST(SpecBundle, ScriptHashesAreSortedAndEach53Characters) {
    const auto hashes = store().tables().script_hashes;
    for (std::size_t i = 0; i < hashes.size(); ++i) {
        EXPECT_EQ(hashes[i].source.size(), 53u);
        EXPECT_TRUE(hashes[i].source.starts_with("'sha256-"));
        if (i > 0) {
            EXPECT_LT(hashes[i - 1].source, hashes[i].source);
        }
    }
}

TEST(SpecBundle, ContentTypesOfTheBundlesFileKinds) {
    const std::map<std::string, std::string> cases = {
        {"/app/main.js", "text/javascript"},
        {"/app/lang/de.js", "text/javascript"},
        {"/styles/app.css", "text/css"},
        {"/vendor/pieces/sets.json", "application/json"},
        {"/config.json", "application/json"},
        {"/vendor/pieces/LICENSE.txt", "text/plain"},
        {"/icons/logo.svg", "image/svg+xml"},
        {"/vendor/pieces/fein/wK.svg", "image/svg+xml"},
        {"/icons/icon-512.png", "image/png"},
        {"/vendor/pieces/edel/bP.png", "image/png"},
        {"/index.html", "text/html"},
        {"/WEBAPP_COMMIT_FULL", "text/html"},
        {"/vendor/chess.js/LICENSE", "text/html"},
        {"/app/missing.js", "text/html"},
    };
    // The Content-Type each file kind gets when served through the shell policy, including
    // "text/html" for paths without an extension and for "/app/missing.js".
    for (const auto& [path, type] : cases) EXPECT_EQ(content_type_of(path), type) << path;
}

// "/games" is requested under the asset origin.
TEST(SpecBundle, ScriptSrcIsSelfAndThe102Hashes) {
    const auto r = mv::assets::serve(store(), mv_test::shell_policy(), "morvane-asset://localhost/games",
                                     mv::assets::asset_origin);
    std::string csp;
    for (const auto& [name, value] : r.headers) {
        if (name == "Content-Security-Policy") csp = value;
    }
    std::string script_src;
    for (const auto& d : mv_test::split_directives(csp)) {
        if (d.starts_with("script-src ")) script_src = d;
    }
    // script-src must be exactly 'self' followed by every script hash in table order, each
    // separated by a single space.
    std::string expected = "script-src 'self'";
    for (const auto& h : store().tables().script_hashes) expected += " " + std::string(h.source);
    EXPECT_EQ(script_src, expected);
    // The policy header holds 10 directives in all.
    EXPECT_EQ(mv_test::split_directives(csp).size(), 10u);
}

}  // namespace
