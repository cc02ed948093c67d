// Semantic versions: the composed Semantic Versioning 2.0.0 data, and the
// project's extras (leading "v", build metadata as the last tie-breaker).

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "mv/semver.hpp"

namespace {

using nlohmann::json;
using mv::semver::Version;

json load() {
    std::ifstream file(std::string(MV_TESTDATA_DIR) + "/semver/semver-2.0.0-cases.json");
    EXPECT_TRUE(file.good());
    return file.good() ? json::parse(file) : json::object();
}

// Cases of the data that this parser decides otherwise, on purpose.
const std::map<std::string, const char*> kDeviations = {
    {"99999999999999999999999.999999999999999999.99999999999999999",
     "major, minor and patch are 64-bit numbers (the interface's Version), so larger ones are "
     "refused; the standard sets no limit and lets implementations impose one"},
    {"v1.2.3",
     "the project removes leading \"v\" characters before parsing (manifest versions such as "
     "v1.4.0), so this parses as 1.2.3"},
};

Version must_parse(const std::string& text) {
    auto r = mv::semver::parse(text);
    EXPECT_TRUE(r.has_value()) << text;
    return r ? *r : Version{};
}

TEST(Semver, ValidStrings) {
    json data = load();
    int n = 0;
    for (const json& c : data["valid"]) {
        std::string v = c["v"].get<std::string>();
        auto r = mv::semver::parse(v);
        if (kDeviations.count(v)) {
            EXPECT_FALSE(r.has_value()) << v << ": listed deviation no longer holds";
            continue;
        }
        ASSERT_TRUE(r.has_value()) << v << " (" << c["ref"] << ")";
        // The normalised text of a valid version is the version itself.
        EXPECT_EQ(r->to_string(), v);
        ++n;
    }
    EXPECT_EQ(n, 50);
    std::printf("semver valid: %d of 51 parse (1 listed deviation)\n", n);
}

TEST(Semver, InvalidStrings) {
    json data = load();
    int n = 0;
    for (const json& c : data["invalid"]) {
        std::string v = c["v"].get<std::string>();
        auto r = mv::semver::parse(v);
        if (kDeviations.count(v)) {
            EXPECT_TRUE(r.has_value()) << v << ": listed deviation no longer holds";
            continue;
        }
        EXPECT_FALSE(r.has_value()) << v << " (" << c["ref"] << ") parsed as " << (r ? r->to_string() : "");
        if (!r) ++n;
    }
    EXPECT_EQ(n, 45);
    std::printf("semver invalid: %d of 46 refused (1 listed deviation)\n", n);
}

TEST(Semver, PrecedenceChains) {
    json data = load();
    for (auto& [name, chain] : data["chains"].items()) {
        if (!chain.is_array()) continue;
        for (std::size_t i = 0; i < chain.size(); ++i)
            for (std::size_t j = i + 1; j < chain.size(); ++j) {
                Version a = must_parse(chain[i]), b = must_parse(chain[j]);
                EXPECT_EQ(mv::semver::compare_precedence(a, b), -1) << name << ": " << chain[i] << " < " << chain[j];
                EXPECT_EQ(mv::semver::compare_precedence(b, a), 1) << name;
                EXPECT_EQ(mv::semver::compare(a, b), -1) << name;
            }
    }
}

TEST(Semver, OrderedPairs) {
    json data = load();
    int n = 0;
    for (const json& c : data["ordered_pairs"]["cases"]) {
        Version lo = must_parse(c["lower"]), hi = must_parse(c["higher"]);
        EXPECT_EQ(mv::semver::compare_precedence(lo, hi), -1) << c["lower"] << " < " << c["higher"] << " by " << c["rule"];
        EXPECT_EQ(mv::semver::compare_precedence(hi, lo), 1) << c["rule"];
        EXPECT_EQ(mv::semver::compare(lo, hi), -1) << c["rule"];
        EXPECT_EQ(mv::semver::compare(hi, lo), 1) << c["rule"];
        ++n;
    }
    EXPECT_EQ(n, 20);
}

TEST(Semver, EqualPrecedenceAndTotalOrder) {
    json data = load();
    int n = 0;
    for (const json& c : data["equal_precedence"]["cases"]) {
        Version a = must_parse(c[0]), b = must_parse(c[1]);
        EXPECT_EQ(mv::semver::compare_precedence(a, b), 0) << c[0] << " ~ " << c[1];
        EXPECT_EQ(mv::semver::compare_precedence(b, a), 0);
        // The total order tells them apart unless they are the same text.
        int total = mv::semver::compare(a, b);
        EXPECT_EQ(total == 0, c[0] == c[1]) << c[0] << " vs " << c[1];
        EXPECT_EQ(mv::semver::compare(b, a), -total);
        ++n;
    }
    EXPECT_EQ(n, 6);
}

TEST(Semver, BuildMetadataDecidesLast) {
    auto cmp = [](const char* a, const char* b) { return mv::semver::compare(must_parse(a), must_parse(b)); };
    EXPECT_EQ(cmp("1.0.0", "1.0.0+1"), -1);  // without build ranks lower
    EXPECT_EQ(cmp("1.0.0+1", "1.0.0+2"), -1);
    EXPECT_EQ(cmp("1.0.0+2", "1.0.0+10"), -1);  // numeric identifiers by value
    EXPECT_EQ(cmp("1.0.0+1", "1.0.0+01"), 1);   // same value: by text, "01" < "1"
    EXPECT_EQ(cmp("1.0.0+a", "1.0.0+a.b"), -1);
    EXPECT_EQ(cmp("1.0.0+9", "1.0.0+a"), -1);
    EXPECT_EQ(cmp("1.0.0+zzz", "1.0.1"), -1);  // precedence first
    EXPECT_EQ(cmp("1.0.0-rc.1+b", "1.0.0+a"), -1);
    EXPECT_EQ(cmp("1.0.0+x.y", "1.0.0+x.y"), 0);
}

TEST(Semver, LeadingVIsRemoved) {
    EXPECT_EQ(must_parse("v1.4.0").to_string(), "1.4.0");
    EXPECT_EQ(must_parse("vv0.9.0").to_string(), "0.9.0");
    EXPECT_EQ(must_parse("v0.8.5-beta.1+exp").to_string(), "0.8.5-beta.1+exp");
    EXPECT_FALSE(mv::semver::parse("v"));
    EXPECT_FALSE(mv::semver::parse("V1.0.0"));
    EXPECT_FALSE(mv::semver::parse(" v1.0.0"));
    EXPECT_FALSE(mv::semver::parse("1.0.0v"));
}

TEST(Semver, UpdateRules) {
    // The manifest cases of the update check, against the running 0.8.4.
    Version running = must_parse("0.8.4");
    EXPECT_EQ(mv::semver::compare(must_parse("v0.9.0"), running), 1);
    EXPECT_EQ(mv::semver::compare(must_parse("0.8.4"), running), 0);
    EXPECT_EQ(mv::semver::compare(must_parse("0.8.3"), running), -1);
    EXPECT_EQ(mv::semver::compare(must_parse("0.8.5-beta.1"), running), 1);
    EXPECT_EQ(mv::semver::compare(must_parse("0.8.4-rc.1"), running), -1);
}

TEST(Semver, LargeNumbers) {
    auto v = must_parse("18446744073709551615.0.0");
    EXPECT_EQ(v.major, UINT64_MAX);
    EXPECT_FALSE(mv::semver::parse("18446744073709551616.0.0"));
    // Numeric pre-release identifiers of any length compare by value.
    EXPECT_EQ(mv::semver::compare_precedence(must_parse("1.0.0-99999999999999999999999"),
                                             must_parse("1.0.0-100000000000000000000000")),
              -1);
}

TEST(Semver, ParsedParts) {
    auto v = must_parse("1.2.3-alpha.7+build.5");
    EXPECT_EQ(v.major, 1u);
    EXPECT_EQ(v.minor, 2u);
    EXPECT_EQ(v.patch, 3u);
    EXPECT_EQ(v.pre, (std::vector<std::string>{"alpha", "7"}));
    EXPECT_EQ(v.build, (std::vector<std::string>{"build", "5"}));
}

}  // namespace
