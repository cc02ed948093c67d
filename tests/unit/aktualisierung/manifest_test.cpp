// The update manifest: every decoding rule, the choice of the entry for this
// build, and the version order against the Semantic Versioning data.

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "aktualisierung/manifest.hpp"

namespace morvane {
namespace {

using nlohmann::json;

// The test pins these two keys in this order for x86_64, with the app key first. check hands the
// list to angebot_waehlen, and the "both keys" row shows that the earlier key wins even when the
// JSON lists it second.
const std::vector<std::string> kKeys = plattform_schluessel_fuer("x86_64");

// Runs the whole pipeline and returns a decoding error from manifest_lesen unchanged, or else
// whatever angebot_waehlen returns. An outer error means the manifest is refused, and an empty
// optional means there is nothing to offer.
mv::Result<std::optional<Angebot>> check(const std::string& body, const std::string& running = "0.8.4") {
    auto m = manifest_lesen(body);
    if (!m) return mv::error(m.error());
    return angebot_waehlen(*m, running, kKeys);
}

TEST(UpdateManifest, PlatformKeysOfALinuxBuild) {
    EXPECT_EQ(kKeys, (std::vector<std::string>{"linux-x86_64-app", "linux-x86_64"}));
#if defined(__x86_64__)
    // The detected key list has to equal the list for x86_64 only on an x86_64 build; elsewhere
    // only the derived list is checked.
    EXPECT_EQ(plattform_schluessel(), kKeys);
#endif
}

// Each row: the manifest, then "fail", "none" or the platform key and URL
// that the offer must carry.
struct Case {
    const char* name;
    const char* body;
    const char* expect;   // "fail", "none", or "key url"
    // Every row keeps this default, and DecodingTable compares aktuelle_version with the literal
    // 0.8.4, so a row that changes it would fail there even if its offer were right.
    const char* running = "0.8.4";
};

// The rows fix the order of the checks. A malformed field fails even when the version is not newer
// ("flat without url, not newer"), but a missing entry for this build gives none when the version
// is not newer. When a platforms object exists, the top-level url and signature are ignored even
// if malformed, yet every entry must still be well-formed, whatever platform it names.
const Case kCases[] = {
    {"flat offer", R"({"version":"0.9.0","url":"https://x.test/a.tgz","signature":"s"})", "linux-x86_64-app https://x.test/a.tgz"},
    {"name instead of version", R"({"name":"0.9.0","url":"https://x.test/a","signature":"s"})", "linux-x86_64-app https://x.test/a"},
    {"both version and name", R"({"version":"0.9.0","name":"0.9.0","url":"https://x.test/a","signature":"s"})", "fail"},
    {"no version", R"({"url":"https://x.test/a","signature":"s"})", "fail"},
    {"version not a string", R"({"version":9,"url":"https://x.test/a","signature":"s"})", "fail"},
    {"version not semantic", R"({"version":"0.9","url":"https://x.test/a","signature":"s"})", "fail"},
    {"leading v removed", R"({"version":"vv0.9.0","url":"https://x.test/a","signature":"s"})", "linux-x86_64-app https://x.test/a"},
    {"same version", R"({"version":"0.8.4","url":"https://x.test/a","signature":"s"})", "none"},
    {"older version", R"({"version":"0.8.3","url":"https://x.test/a","signature":"s"})", "none"},
    {"pre-release of a newer patch", R"({"version":"0.8.5-beta.1","url":"https://x.test/a","signature":"s"})", "linux-x86_64-app https://x.test/a"},
    {"pre-release of the running version", R"({"version":"0.8.4-rc.1","url":"https://x.test/a","signature":"s"})", "none"},
    {"flat without signature", R"({"version":"0.9.0","url":"https://x.test/a"})", "fail"},
    {"flat without url", R"({"version":"0.9.0","signature":"s"})", "fail"},
    {"flat without url, not newer", R"({"version":"0.8.4","signature":"s"})", "fail"},
    {"flat url not a URL", R"({"version":"0.9.0","url":"not a url","signature":"s"})", "fail"},
    {"signature not a string", R"({"version":"0.9.0","url":"https://x.test/a","signature":1})", "fail"},
    {"pub_date valid", R"({"version":"0.9.0","pub_date":"2026-12-01T10:00:00Z","url":"https://x.test/a","signature":"s"})", "linux-x86_64-app https://x.test/a"},
    {"pub_date not a date-time", R"({"version":"0.9.0","pub_date":"yesterday","url":"https://x.test/a","signature":"s"})", "fail"},
    {"pub_date without time", R"({"version":"0.9.0","pub_date":"2026-12-01","url":"https://x.test/a","signature":"s"})", "fail"},
    {"notes not a string", R"({"version":"0.9.0","notes":["a"],"url":"https://x.test/a","signature":"s"})", "fail"},
    {"only a macOS entry", R"({"version":"0.9.0","platforms":{"darwin-x86_64-app":{"url":"https://x.test/m","signature":"s"}}})", "fail"},
    {"only another architecture", R"({"version":"0.9.0","platforms":{"linux-aarch64":{"url":"https://x.test/m","signature":"s"}}})", "fail"},
    {"second key only", R"({"version":"0.9.0","platforms":{"linux-x86_64":{"url":"https://x.test/b","signature":"s"}}})", "linux-x86_64 https://x.test/b"},
    {"both keys: the first wins", R"({"version":"0.9.0","platforms":{"linux-x86_64":{"url":"https://x.test/b","signature":"s"},"linux-x86_64-app":{"url":"https://x.test/a","signature":"s"}}})", "linux-x86_64-app https://x.test/a"},
    {"top-level values ignored with platforms", R"({"version":"0.9.0","url":"https://x.test/top","signature":"t","platforms":{"linux-x86_64":{"url":"https://x.test/b","signature":"s"}}})", "linux-x86_64 https://x.test/b"},
    {"malformed top-level url ignored with platforms", R"({"version":"0.9.0","url":5,"platforms":{"linux-x86_64":{"url":"https://x.test/b","signature":"s"}}})", "linux-x86_64 https://x.test/b"},
    {"malformed entry of another platform", R"({"version":"0.9.0","platforms":{"linux-x86_64-app":{"url":"https://x.test/a","signature":"s"},"darwin-x86_64":{"url":"https://x.test/m"}}})", "fail"},
    {"entry url not a URL", R"({"version":"0.9.0","platforms":{"linux-x86_64-app":{"url":"::","signature":"s"}}})", "fail"},
    {"entry not an object", R"({"version":"0.9.0","platforms":{"linux-x86_64-app":"https://x.test/a"}})", "fail"},
    {"platforms not an object", R"({"version":"0.9.0","platforms":[]})", "fail"},
    {"not newer and no entry for this build", R"({"version":"0.8.4","platforms":{"darwin-x86_64":{"url":"https://x.test/m","signature":"s"}}})", "none"},
    {"unknown keys ignored", R"({"version":"0.9.0","extra":{"a":[1,2]},"url":"https://x.test/a","signature":"s"})", "linux-x86_64-app https://x.test/a"},
    {"not JSON", "<html>", "fail"},
    {"not an object", R"(["0.9.0"])", "fail"},
    {"empty body", "", "fail"},
    {"trailing garbage", R"({"version":"0.9.0","url":"https://x.test/a","signature":"s"} x)", "fail"},
};

// Each row ends in one of three outcomes: an outer error for "fail", an empty optional for "none",
// or an offer whose key and URL, joined by one space, must equal the expect text.
TEST(UpdateManifest, DecodingTable) {
    for (const Case& c : kCases) {
        auto r = check(c.body, c.running);
        std::string expect = c.expect;
        if (expect == "fail") {
            EXPECT_FALSE(r.has_value()) << c.name;
            continue;
        }
        // The error text is streamed so that a wrongly refused row shows why decoding failed.
        ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error();
        if (expect == "none") {
            EXPECT_FALSE(r->has_value()) << c.name;
            continue;
        }
        ASSERT_TRUE(r->has_value()) << c.name;
        const Angebot& a = **r;
        EXPECT_EQ(a.plattform + " " + a.url, expect) << c.name;
        // Every offering row uses signature "s", so this also proves that the top-level "t" is not
        // taken once a platforms object is present.
        EXPECT_EQ(a.signatur, "s") << c.name;
        EXPECT_EQ(a.aktuelle_version, "0.8.4") << c.name;
    }
}

TEST(UpdateManifest, OfferCarriesNormalisedVersionNotesAndDate) {
    // The leading v of "v0.9.0" is stripped, while notes and date are passed through as given,
    // including a date with a +01:00 offset instead of Z.
    auto r = check(R"({"version":"v0.9.0","notes":"de: Neu\nen: New","pub_date":"2026-12-01T10:00:00+01:00","url":"https://x.test/a","signature":"s"})");
    ASSERT_TRUE(r && r->has_value());
    EXPECT_EQ((*r)->version, "0.9.0");
    EXPECT_EQ((*r)->notizen, "de: Neu\nen: New");
    EXPECT_EQ((*r)->veroeffentlicht, "2026-12-01T10:00:00+01:00");
}

TEST(UpdateManifest, HostileBodiesAreRefusedWithoutParsing) {
    // 100000 opening brackets and 100000 closing brackets are nested under key x, and the body
    // must still be refused; the bool conversion of the Result shows that refusal.
    std::string deep = R"({"version":"0.9.0","url":"https://x.test/a","signature":"s","x":)" +
                       std::string(100000, '[') + std::string(100000, ']') + "}";
    EXPECT_FALSE(manifest_lesen(deep));
    // Brackets inside strings do not count as nesting.
    std::string quoted = R"({"version":"0.9.0","url":"https://x.test/a","signature":"s","notes":")" +
                         std::string(1000, '[') + R"(\"{"})";
    // The notes string holds 1000 opening brackets and an escaped quote, so a nesting count must
    // skip string contents and escapes; the body is valid JSON and must be accepted.
    EXPECT_TRUE(manifest_lesen(quoted));
    // The notes value alone is manifest_hoechstgroesse bytes long, so together with the
    // surrounding fields the body is over the limit.
    std::string big = R"({"version":"0.9.0","url":"https://x.test/a","signature":"s","notes":")" +
                      std::string(manifest_hoechstgroesse, 'a') + "\"}";
    EXPECT_FALSE(manifest_lesen(big));
}

json semver_data() {
    std::ifstream file(std::string(MV_TESTDATA_DIR) + "/semver/semver-2.0.0-cases.json");
    EXPECT_TRUE(file.good());
    // If the file is missing, the EXPECT reports it and an empty object is returned; the lookups
    // below then find no cases, and the ASSERT_GT on the pair count stops the test.
    return file.good() ? json::parse(file) : json::object();
}

std::string flat(const std::string& version) {
    // The url and signature are fixed and valid, so only the version can decide between an offer
    // and none.
    return json{{"version", version}, {"url", "https://x.test/a"}, {"signature", "s"}}.dump();
}

// An offer is made exactly when the offered version ranks above the running
// one: never for an older or equal version.
TEST(UpdateManifest, VersionOrderFollowsSemanticVersioning) {
    json data = semver_data();
    std::vector<std::pair<std::string, std::string>> pairs;
    // Each ordered pair, and each adjacent pair of every chain, gives lower below higher; for
    // example, a chain [a, b, c] yields (a, b) and (b, c).
    for (const auto& c : data["ordered_pairs"]["cases"]) pairs.emplace_back(c["lower"], c["higher"]);
    for (const auto& [name, chain] : data["chains"].items()) {
        // Entries under chains that are not arrays are skipped rather than treated as errors.
        if (!chain.is_array()) continue;
        for (size_t i = 0; i + 1 < chain.size(); ++i) pairs.emplace_back(chain[i], chain[i + 1]);
    }
    // Guards against an empty or cut-down data file, which would otherwise let the loops below
    // pass without checking anything.
    ASSERT_GT(pairs.size(), 20u);
    for (const auto& [lower, higher] : pairs) {
        auto up = check(flat(higher), lower);
        ASSERT_TRUE(up) << lower << " -> " << higher;
        EXPECT_TRUE(up->has_value()) << higher << " offered while " << lower << " runs";
        // With the roles swapped, the lower version offered to a build running the higher one must
        // give no offer and must not give an error.
        auto down = check(flat(lower), higher);
        ASSERT_TRUE(down);
        EXPECT_FALSE(down->has_value()) << lower << " offered while " << higher << " runs";
    }
    // Build metadata decides only when everything else is equal, and then
    // it does decide: the same text is never offered over itself.
    for (const auto& c : data["equal_precedence"]["cases"]) {
        std::string a = c[0], b = c[1];
        // Identical texts are skipped here because offering a version over itself is checked
        // separately below.
        if (a == b) continue;
        auto ab = check(flat(b), a), ba = check(flat(a), b);
        ASSERT_TRUE(ab && ba);
        // Exactly one direction must give an offer, so the two texts of each pair, which have
        // equal precedence under Semantic Versioning, are still ordered rather than treated as
        // equal.
        EXPECT_NE(ab->has_value(), ba->has_value()) << a << " / " << b;
        auto same = check(flat(a), a);
        ASSERT_TRUE(same);
        EXPECT_FALSE(same->has_value()) << a;
    }
}

}  // namespace
}  // namespace morvane
