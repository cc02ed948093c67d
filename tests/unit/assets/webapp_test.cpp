// The stand-in web client as this build embeds it.

#include <gtest/gtest.h>

#include <string>

// Both the one-include header and the generated one declare embedded_store().
#include "mv/assets.hpp"
#include "mv/assets/embedded_store.hpp"
#include "test_support.hpp"

namespace {

// Each key must be present and hold exactly the bytes of the file in the web client folder the
// build embeds, so any build step that alters them fails here.
TEST(Webapp, HoldsTheTopLevelFiles) {
    const auto& store = mv::assets::embedded_store();
    for (const char* key : {"/index.html", "/config.json", "/version.json", "/WEBAPP_COMMIT_FULL", "/app/main.js"}) {
        const auto bytes = store.look_up(key);
        ASSERT_TRUE(bytes) << key;
        EXPECT_EQ(*bytes, mv_test::read_file(MV_WEBAPP_DIR, key)) << key;
    }
}

// Serving the root must give the HTML page. The page hashes for index.html must be as many as the
// script hashes in the tables, and the hash of main.js computed here must be among them.
TEST(Webapp, IndexIsAPageWithoutInlineScripts) {
    const auto& store = mv::assets::embedded_store();
    const auto r = mv::assets::serve(store, mv_test::shell_policy(), "morvane-asset://localhost/",
                                     mv::assets::asset_origin);
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(r.body.starts_with("<!DOCTYPE html>"));
    EXPECT_EQ(store.page_hashes("/index.html").size(), store.tables().script_hashes.size());
    const auto main_js = store.look_up("/app/main.js");
    ASSERT_TRUE(main_js);
    bool listed = false;
    for (const auto& h : store.tables().script_hashes) listed = listed || h.source == mv_test::sha256_source(*main_js);
    EXPECT_TRUE(listed);
}

TEST(Webapp, CommitBeginsWithTheBuildsWebappCommit) {
    const auto commit = mv::assets::embedded_store().look_up("/WEBAPP_COMMIT_FULL");
    ASSERT_TRUE(commit);
    // Only the first line counts: a 40-character lowercase hex id whose prefix pins the webapp
    // commit this build expects.
    const std::string id = commit->substr(0, commit->find_first_of("\r\n"));
    EXPECT_EQ(id.size(), 40u);
    EXPECT_TRUE(id.starts_with("0e4f865"));
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
}

}  // namespace
