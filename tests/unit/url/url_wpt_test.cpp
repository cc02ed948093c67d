// The web-platform-tests URL data, run case by case against mv::url.
//
// Every case that does not pass is listed below as a known gap, with the
// reason; a case that fails without being listed fails the test, and so does
// a listed case that has started to pass (so the list stays true).

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <cstdio>
#include <optional>
#include <string>

#include "mv/url.hpp"

namespace {

using nlohmann::json;

json load(const std::string& name) {
    std::ifstream file(std::string(MV_TESTDATA_DIR) + "/" + name);
    EXPECT_TRUE(file.good()) << "cannot read " << name << " under " << MV_TESTDATA_DIR;
    if (!file.good()) return json::array();
    return json::parse(file);
}

// Why a case of the published data does not pass. Non-ASCII domains go
// through ICU's UTS 46 processor with the URL standard's options; the ICU of
// this system (72) carries the Unicode 15.0 tables, and the data follows the
// mapping table of a later Unicode version for a few code points. Each of
// these fails safely: the older table refuses the code point, so the URL is
// refused rather than sent to another host.
constexpr const char* kIdnaTables =
    "ICU 72 carries the Unicode 15.0 IDNA mapping table, which disallows this code point; later "
    "tables map or ignore it";

// Key: input, then "|" and the base ("<none>" without one).
const std::map<std::string, const char*>& url_gaps() {
    static const std::map<std::string, const char*> gaps = {};
    return gaps;
}

const std::map<std::string, const char*>& toascii_gaps() {
    static const std::map<std::string, const char*> gaps = {
        {"\u04C0.com", kIdnaTables},      // later tables map U+04C0 to U+04CF
        {"\u2183.com", kIdnaTables},      // later tables map U+2183 to U+2184
        {"\U0002F868.com", kIdnaTables},  // later tables map U+2F868 to U+36FC
        {"look\u180Eout.net", kIdnaTables},  // later tables ignore U+180E
        {"look\u206Bout.net", kIdnaTables},  // later tables ignore U+206B
    };
    return gaps;
}

std::string port_text(const mv::url::Url& u) {
    return u.port() ? std::to_string(*u.port()) : std::string();
}

// Compares one parsed URL with the expected components; returns the first
// difference, or an empty text.
std::string compare(const mv::url::Url& u, const json& t) {
    auto check = [&](const char* key, const std::string& actual) -> std::string {
        if (!t.contains(key)) return {};
        std::string want = t[key].get<std::string>();
        if (want == actual) return {};
        return std::string(key) + ": expected \"" + want + "\", got \"" + actual + "\"";
    };
    std::string host = std::string(u.host().value_or(""));
    std::string port = port_text(u);
    std::string query(u.query().value_or(""));
    std::string fragment(u.fragment().value_or(""));
    std::string diff;
    for (auto& d : {
             check("href", u.href()),
             check("protocol", std::string(u.scheme()) + ":"),
             check("username", std::string(u.username())),
             check("password", std::string(u.password())),
             check("hostname", host),
             check("host", port.empty() ? host : host + ":" + port),
             check("port", port),
             check("pathname", std::string(u.path())),
             check("search", query.empty() ? "" : "?" + query),
             check("hash", fragment.empty() ? "" : "#" + fragment),
             check("origin", u.origin().serialize()),
         }) {
        if (!d.empty()) return d;
    }
    return {};
}

// The application/x-www-form-urlencoded serialiser, as URLSearchParams
// writes a query; only the test needs it, to check the reader on the data's
// searchParams values.
std::string serialize_form(const std::vector<std::pair<std::string, std::string>>& pairs) {
    auto encode = [](const std::string& text) {
        std::string out;
        for (unsigned char c : text) {
            if (c == ' ') out += '+';
            else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                     c == '*' || c == '-' || c == '.' || c == '_')
                out += static_cast<char>(c);
            else {
                char esc[4];
                std::snprintf(esc, sizeof esc, "%%%02X", c);
                out += esc;
            }
        }
        return out;
    };
    std::string out;
    for (const auto& [name, value] : pairs) {
        if (!out.empty()) out += '&';
        out += encode(name) + "=" + encode(value);
    }
    return out;
}

struct Tally {
    int total = 0, passed = 0, known = 0;
    std::set<std::string> keys;
};

// Checks one outcome against the gap list, and counts it.
void judge(Tally& tally, const std::map<std::string, const char*>& gaps, const std::string& key,
           const std::string& problem) {
    ++tally.total;
    tally.keys.insert(key);
    auto gap = gaps.find(key);
    if (problem.empty()) {
        ++tally.passed;
        if (gap != gaps.end()) ADD_FAILURE() << "listed as a gap but passes now: " << key;
        return;
    }
    if (gap == gaps.end()) {
        ADD_FAILURE() << "case " << key << ": " << problem;
        return;
    }
    ++tally.known;
}

// A listed gap that names no case of the data is a typo in the list.
void check_gap_keys(const Tally& tally, const std::map<std::string, const char*>& gaps) {
    for (const auto& [key, why] : gaps)
        if (!tally.keys.count(key)) ADD_FAILURE() << "gap names no case of the data: " << key;
}

TEST(UrlWpt, UrlTestData) {
    json data = load("url/urltestdata.json");
    Tally tally;
    for (const json& t : data) {
        if (t.is_string()) continue;
        std::string input = t["input"].get<std::string>();
        std::string key = input + "|" + (t["base"].is_null() ? "<none>" : t["base"].get<std::string>());
        std::string problem;

        std::optional<mv::url::Url> base;
        if (!t["base"].is_null()) {
            auto b = mv::url::parse(t["base"].get<std::string>());
            if (!b) {
                judge(tally, url_gaps(), key, "base does not parse: " + b.error());
                continue;
            }
            base = *b;
        }
        auto result = mv::url::parse(input, base ? &*base : nullptr);
        if (t.value("failure", false)) {
            if (result) problem = "expected failure, got " + result->href();
        } else if (!result) {
            problem = "expected success, got failure: " + result.error();
        } else {
            problem = compare(*result, t);
            if (problem.empty() && t.contains("searchParams")) {
                std::string got = serialize_form(mv::url::parse_form_urlencoded(result->query().value_or("")));
                if (got != t["searchParams"].get<std::string>())
                    problem = "searchParams: expected \"" + t["searchParams"].get<std::string>() +
                              "\", got \"" + got + "\"";
            }
        }
        // "relativeTo" only tells runners that always have a base (an <a>
        // element in a document) to skip the case; parsing here has none.
        judge(tally, url_gaps(), key, problem);
    }
    EXPECT_EQ(tally.total, 891);
    std::printf("urltestdata.json: %d of %d cases pass (%d known gaps)\n", tally.passed, tally.total,
                tally.known);
    // The must-hold bar of the issue: at least 99 % of the cases.
    EXPECT_GE(tally.passed * 100, tally.total * 99);
    check_gap_keys(tally, url_gaps());
}

TEST(UrlWpt, ToAscii) {
    // As web-platform-tests runs it: the input as the host of an https URL.
    json data = load("url/toascii.json");
    Tally tally;
    for (const json& t : data) {
        if (t.is_string()) continue;
        std::string input = t["input"].get<std::string>();
        auto result = mv::url::parse("https://" + input + "/x");
        std::string problem;
        if (t["output"].is_null()) {
            if (result) problem = "expected failure, got host " + std::string(*result->host());
        } else if (!result) {
            problem = "expected " + t["output"].get<std::string>() + ", got failure";
        } else {
            std::string want = t["output"].get<std::string>();
            std::string got(*result->host());
            if (want != got) problem = "expected " + want + ", got " + got;
            else if (result->path() != "/x") problem = "path changed: " + std::string(result->path());
        }
        judge(tally, toascii_gaps(), input, problem);
    }
    EXPECT_EQ(tally.total, 87);
    std::printf("toascii.json: %d of %d cases pass (%d known gaps)\n", tally.passed, tally.total, tally.known);
    check_gap_keys(tally, toascii_gaps());
}

TEST(UrlWpt, UrlencodedParserData) {
    json data = load("url/urlencoded-parser-data.json");
    int total = 0, passed = 0;
    for (const json& t : data) {
        ++total;
        std::string input = t["input"].get<std::string>();
        std::vector<std::pair<std::string, std::string>> want;
        for (const json& pair : t["output"]) want.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
        auto got = mv::url::parse_form_urlencoded(input);
        EXPECT_EQ(got, want) << "input: " << input;
        if (got == want) ++passed;
    }
    EXPECT_EQ(total, 35);
    std::printf("urlencoded-parser-data.json: %d of %d cases pass\n", passed, total);
}

}  // namespace
