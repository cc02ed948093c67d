// RFC 3339 date-times: the composed RFC cases, the project's decisions on
// the cases RFC 3339 leaves open, and JSON-Schema-Test-Suite's date-time.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "mv/datetime.hpp"

namespace {

using nlohmann::json;

json load(const std::string& name) {
    std::ifstream file(std::string(MV_TESTDATA_DIR) + "/datetime/" + name);
    EXPECT_TRUE(file.good()) << name;
    return file.good() ? json::parse(file) : json::object();
}

TEST(DateTime, Rfc3339Cases) {
    json data = load("rfc3339-cases.json");
    int valid = 0, invalid = 0;
    for (const json& c : data["valid"]) {
        EXPECT_TRUE(mv::datetime::is_rfc3339(c["s"].get<std::string>())) << c["s"] << " (" << c["ref"] << ")";
        valid += mv::datetime::is_rfc3339(c["s"].get<std::string>());
    }
    for (const json& c : data["invalid"]) {
        EXPECT_FALSE(mv::datetime::is_rfc3339(c["s"].get<std::string>())) << c["s"] << " (" << c["ref"] << ")";
        invalid += !mv::datetime::is_rfc3339(c["s"].get<std::string>());
    }
    EXPECT_EQ(valid, 17);
    EXPECT_EQ(invalid, 34);
    std::printf("rfc3339-cases.json: %d of 17 valid accepted, %d of 34 invalid refused\n", valid, invalid);
}

TEST(DateTime, ApplicationChoices) {
    // Decided as JSON Schema's date-time decides (see datetime.cpp): no
    // space for "T"; a leap second only at 23:59:60 UTC.
    json data = load("rfc3339-cases.json");
    const std::map<std::string, bool> decided = {
        {"1985-04-12 23:20:50Z", false},
        {"1998-12-31T23:58:60Z", false},
        {"2021-06-15T12:00:60Z", false},
        {"1985-04-12T23:20:50.52Z", true},
    };
    int n = 0;
    for (const json& c : data["application_choice"]["cases"]) {
        std::string s = c["s"].get<std::string>();
        ASSERT_TRUE(decided.count(s)) << "undecided case " << s;
        EXPECT_EQ(mv::datetime::is_rfc3339(s), decided.at(s)) << s;
        ++n;
    }
    EXPECT_EQ(n, 4);
}

TEST(DateTime, JsonSchemaTestSuite) {
    json data = load("date-time.json");
    int total = 0, passed = 0;
    for (const json& group : data)
        for (const json& t : group["tests"]) {
            if (!t["data"].is_string()) continue;  // non-strings are "ignored" by the format
            ++total;
            std::string s = t["data"].get<std::string>();
            bool want = t["valid"].get<bool>();
            EXPECT_EQ(mv::datetime::is_rfc3339(s), want) << t["description"] << ": " << s;
            passed += mv::datetime::is_rfc3339(s) == want;
        }
    EXPECT_GT(total, 20);
    std::printf("date-time.json: %d of %d string cases pass\n", passed, total);
}

TEST(DateTime, LeapSecondsFollowTheOffset) {
    EXPECT_TRUE(mv::datetime::is_rfc3339("1990-12-31T15:59:60-08:00"));
    EXPECT_TRUE(mv::datetime::is_rfc3339("1991-01-01T00:29:60+00:30"));
    EXPECT_FALSE(mv::datetime::is_rfc3339("1990-12-31T23:59:60+01:00"));
    EXPECT_TRUE(mv::datetime::is_rfc3339("2016-12-31T23:59:60.5z"));
}

TEST(DateTime, Truncations) {
    const std::string full = "2024-02-29T12:00:00.25+09:00";
    ASSERT_TRUE(mv::datetime::is_rfc3339(full));
    for (std::size_t n = 0; n < full.size(); ++n)
        EXPECT_FALSE(mv::datetime::is_rfc3339(full.substr(0, n))) << full.substr(0, n);
}

}  // namespace
