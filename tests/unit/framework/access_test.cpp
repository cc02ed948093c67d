#include <gtest/gtest.h>

#include "mv/access.hpp"

namespace mv {
namespace {

TEST(LabelPattern, GlobMatching) {
    struct Case {
        const char *pattern, *label;
        bool matches;
    } cases[] = {
        {"main", "main", true},   {"main", "main2", false}, {"main", "Main", false}, {"w-*", "w-", true},
        {"w-*", "w-partie-1", true}, {"w-*", "w", false},   {"w-*", "x-w-1", false}, {"*", "", true},
        {"a*b*c", "axxbyyc", true},  {"a*b*c", "axxbyy", false},
    };
    for (const auto& c : cases) EXPECT_EQ(LabelPattern(c.pattern).matches(c.label), c.matches) << c.pattern << " " << c.label;
}

TEST(LocalOrigin, OnlyTheShellsOwnSchemes) {
    const std::vector<std::string> own = {"morvane-asset", "ipc"};
    struct Case {
        const char* origin;
        bool local;
    } cases[] = {
        {"morvane-asset://localhost", true},   {"morvane-asset://other", true},  // the scheme alone is ours
        {"ipc://localhost", true},             {"https://app.morvanechess.de", false},
        {"null", false},                       {"http://morvane-asset.localhost", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_local_origin(c.origin, "morvane-asset", own), c.local) << c.origin;
}

AccessAuthority one_rule(const std::string& key) {
    AccessAuthority a;
    AccessRule rule;
    rule.window_patterns = {LabelPattern("main"), LabelPattern("w-*")};
    a.granted[key].push_back(rule);
    return a;
}

int knows_window_title(std::string_view component, std::string_view command, const void*) {
    if (component != "window") return 0;
    return command == "title" ? 2 : 1;
}

TEST(Gate, DecisionsInOrder) {
    const AccessAuthority authority = one_rule("plugin:window|title");
    struct Case {
        const char* command;
        const char* key;
        bool local;
        const char* window;
        GateVerdict verdict;
        const char* refusal;
    } cases[] = {
        {"set_title", "k", true, "main", GateVerdict::Dispatch, ""},
        {"set_title", "wrong", true, "main", GateVerdict::Drop, ""},
        {"set_title", nullptr, true, "main", GateVerdict::Drop, ""},
        {"set_title", "k", false, "main", GateVerdict::Refuse, "Command set_title not allowed by ACL"},
        {"plugin:window|title", "k", true, "main", GateVerdict::Component, ""},
        {"plugin:window|title", "k", true, "w-partie-1", GateVerdict::Component, ""},
        {"plugin:window|title", "k", true, "anmeldung", GateVerdict::Refuse, "Command plugin:window|title not allowed by ACL"},
        {"plugin:window|title", "k", true, "main2", GateVerdict::Refuse, "Command plugin:window|title not allowed by ACL"},
        {"plugin:window|title", "k", false, "main", GateVerdict::Refuse, "Command plugin:window|title not allowed by ACL"},
        {"plugin:window|title|x", "k", true, "main", GateVerdict::Refuse, "Command plugin:window|title|x not allowed by ACL"},
        {"plugin:window|set_title", "k", true, "main", GateVerdict::Refuse, "Command plugin:window|set_title not allowed by ACL"},
        {"plugin:nothing|x", "k", true, "main", GateVerdict::Refuse, "Command plugin:nothing|x not allowed by ACL"},
    };
    for (const auto& c : cases) {
        GateInput in;
        in.command = c.command;
        if (c.key) in.invoke_key = std::string_view(c.key);
        in.expected_key = "k";
        in.local = c.local;
        in.window_label = c.window;
        in.webview_label = c.window;
        auto d = gate_decide(in, authority, knows_window_title, nullptr);
        EXPECT_EQ(d.verdict, c.verdict) << c.command << " from " << c.window;
        EXPECT_EQ(d.refusal, c.refusal) << c.command;
        if (d.verdict == GateVerdict::Component) {
            EXPECT_EQ(d.component, "window");
            EXPECT_EQ(d.command, "title");
            EXPECT_EQ(d.rules.size(), 1u);
        }
    }
}

TEST(Gate, UnknownComponentAndCommandTexts) {
    AccessAuthority a = one_rule("plugin:ghost|x");
    auto r = one_rule("plugin:window|nope");
    a.granted.insert(r.granted.begin(), r.granted.end());
    GateInput in;
    in.invoke_key = std::string_view("k");
    in.expected_key = "k";
    in.local = true;
    in.window_label = "main";
    in.command = "plugin:ghost|x";
    EXPECT_EQ(gate_decide(in, a, knows_window_title, nullptr).refusal, "plugin ghost not found");
    in.command = "plugin:window|nope";
    EXPECT_EQ(gate_decide(in, a, knows_window_title, nullptr).refusal, "Command nope not found");
}

TEST(Gate, KeyComparison) {
    EXPECT_TRUE(constant_time_equal("abc", "abc"));
    EXPECT_FALSE(constant_time_equal("abc", "abd"));
    EXPECT_FALSE(constant_time_equal("abc", "abcd"));
    EXPECT_FALSE(constant_time_equal("", "a"));
}

}  // namespace
}  // namespace mv
