/*
 * Tests the access rules that guard command calls: label patterns with a single wildcard, the
 * check of whether an origin belongs to the shell, the building of granted and withheld rule maps
 * from a JSON catalogue and grant, and the gate that decides each call. The resolution tests feed
 * literal JSON to build_access_authority and read back its maps. The gate tests build an
 * AccessAuthority by hand, wrap it in a GuardedAuthority and pass a small component lookup to
 * gate_decide, with every call carrying the expected key so that only rules, components and labels
 * decide.
 */
#include <gtest/gtest.h>

#include "mv/access.hpp"

namespace mv {
namespace {

// Compiles a pattern and marks the test failed when the text is refused, so a table case with a
// bad pattern shows its text.
LabelPattern pattern(std::string_view text) {
    auto compiled = LabelPattern::compile(text);
    EXPECT_TRUE(compiled) << text;
    return *compiled;
}

// A pattern must match the whole label, case-sensitively. Each star matches any run, empty
// included, so w-* matches w-, a*a needs two a's, and a**b behaves like a*b.
TEST(LabelPattern, GlobMatching) {
    struct Case {
        const char *pattern, *label;
        bool matches;
    } cases[] = {
        {"main", "main", true},        {"main", "main2", false},       {"main", "Main", false},
        {"main", "mai", false},        {"w-*", "w-", true},            {"w-*", "w-partie-1", true},
        {"w-*", "w", false},           {"w-*", "x-w-1", false},        {"w-*", "W-a", false},
        {"*", "", true},               {"*", "anything", true},        {"a*b*c", "axxbyyc", true},
        {"a*b*c", "axxbyy", false},    {"a*b*c", "abc", true},         {"*-x", "w-x", true},
        {"a*a", "a", false},           {"a*ab*b", "aabb", true},       {"a**b", "ab", true},
    };
    for (const auto& c : cases) EXPECT_EQ(pattern(c.pattern).matches(c.label), c.matches) << c.pattern << " " << c.label;
}

// Only literal text and the star compile: the empty pattern, question marks, brackets, braces and
// backslash escapes are all refused.
TEST(LabelPattern, SyntaxBeyondTheStarDoesNotCompile) {
    for (const char* bad : {"", "w-?", "[a]-*", "w-{a,b}", "w\\*"})
        EXPECT_FALSE(LabelPattern::compile(bad)) << bad;
}

// Only the origin's scheme decides. Any host under a scheme in the shell's own list is local,
// while a host that merely contains that name under http, the opaque null origin and the empty
// string are not.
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

// ---- resolving a grant ----

constexpr std::string_view small_catalogue = R"([
  {"component": "core", "commands": [], "default": ["core:window:default", "core:app:default"]},
  {"component": "core:app", "commands": ["version", "exit"], "default": ["allow-version"]},
  {"component": "core:window", "commands": ["title", "set_title"], "default": ["allow-title", "deny-set-title"]},
  {"component": "dialog", "commands": ["message"],
   "extra_entries": [{"id": "allow-ask", "allows": ["message"]}, {"id": "deny-ask", "denies": ["message"]}],
   "default": ["allow-ask", "allow-message"]}
])";

// core:default pulls in the window and app defaults, so this grant yields allow-version,
// allow-title and deny-set-title, each for the two window patterns.
constexpr std::string_view main_grant =
    R"({"local": true, "windows": ["main", "w-*"], "webviews": [], "permissions": ["core:default"]})";

// Returns the keys in the map's iteration order, which the sorted expectations below depend on.
std::vector<std::string> keys(const RuleMap& rules) {
    std::vector<std::string> out;
    for (const auto& [key, list] : rules) out.push_back(key);
    return out;
}

TEST(Resolution, SetsExpandToKeyedRulesWithTheGrantsPatterns) {
    auto authority = build_access_authority(small_catalogue, main_grant);
    ASSERT_TRUE(authority) << authority.error();
    // Keys take the component's last segment, so core:app with version becomes plugin:app|version.
    // The deny entry of the window default lands in withheld, not granted.
    EXPECT_EQ(keys(authority->granted), (std::vector<std::string>{"plugin:app|version", "plugin:window|title"}));
    EXPECT_EQ(keys(authority->withheld), (std::vector<std::string>{"plugin:window|set_title"}));
    for (const auto& [key, rules] : authority->granted) {
        ASSERT_EQ(rules.size(), 1u) << key;
        EXPECT_EQ(rules[0].origin, OriginKind::Local);
        ASSERT_EQ(rules[0].window_patterns.size(), 2u);
        EXPECT_EQ(rules[0].window_patterns[0].text(), "main");
        EXPECT_EQ(rules[0].window_patterns[1].text(), "w-*");
        EXPECT_TRUE(rules[0].webview_patterns.empty());
        EXPECT_FALSE(rules[0].scope);
    }
    // dialog counts four entries: its two extra ones and two more for its one command, among them
    // the allow-message its default names.
    EXPECT_EQ(authority->catalogue.size(), 4u);
    EXPECT_EQ(authority->catalogue.at("dialog").entries.size(), 4u);
    EXPECT_FALSE(authority->own_commands_listed);

    // Two entries allowing one command give it one rule, not two.
    auto dialog = build_access_authority(
        small_catalogue, R"({"local": true, "windows": ["main"], "permissions": ["dialog:default"]})");
    ASSERT_TRUE(dialog) << dialog.error();
    EXPECT_EQ(keys(dialog->granted), (std::vector<std::string>{"plugin:dialog|message"}));
    EXPECT_EQ(dialog->granted.at("plugin:dialog|message").size(), 1u);
}

// Each case must fail: an unknown set, an unknown component, a default naming a missing entry, a
// set containing itself, a pattern with a question mark, remote URLs, a grant not marked local, a
// catalogue that is not an array, and a command listed twice.
TEST(Resolution, MistakesInTheDataFailTheBuildOfTheRules) {
    struct Case {
        std::string_view catalogue, grant;
    } cases[] = {
        // A grant naming nothing, a default set naming nothing, a set that
        // holds itself, a pattern beyond the syntax, remote pages, no list.
        {small_catalogue, R"({"local": true, "windows": ["main"], "permissions": ["core:nothing"]})"},
        {small_catalogue, R"({"local": true, "windows": ["main"], "permissions": ["menu:default"]})"},
        {R"([{"component": "core", "commands": [], "default": ["allow-x"]}])", main_grant},
        {R"([{"component": "core", "commands": [], "default": ["core:default"]}])", main_grant},
        {small_catalogue, R"({"local": true, "windows": ["w-?"], "permissions": ["core:default"]})"},
        {small_catalogue, R"({"local": true, "remote_urls": ["https://x/*"], "windows": ["main"], "permissions": ["core:default"]})"},
        {small_catalogue, R"({"local": false, "windows": ["main"], "permissions": ["core:default"]})"},
        {R"({"component": "core"})", main_grant},
        {R"([{"component": "core:app", "commands": ["a", "a"], "default": []}])", main_grant},
    };
    for (const auto& c : cases) EXPECT_FALSE(build_access_authority(c.catalogue, c.grant)) << c.grant;
}

// ---- the gate ----

AccessRule local_rule() {
    // Left at the default origin, which the gate treats as local, as the withheld local rule
    // further down shows.
    AccessRule rule;
    rule.window_patterns = {pattern("main"), pattern("w-*")};
    return rule;
}

// Knows only the window component and, within it, only the title command; anything else is
// reported as no component or no command.
struct Components final : ComponentLookup {
    ComponentMatch find(std::string_view component, std::string_view command) const override {
        if (component != "window") return ComponentMatch::NoComponent;
        return command == "title" ? ComponentMatch::Known : ComponentMatch::NoCommand;
    }
};

// Builds a call whose invoke key equals the expected one, with an origin string matching its kind
// and the same label for window and webview.
GateInput call(std::string_view command, std::string_view window = "main", OriginKind kind = OriginKind::Local) {
    GateInput in;
    in.command = command;
    in.invoke_key = std::string_view("k");
    in.expected_key = "k";
    in.origin = CallOrigin{kind, kind == OriginKind::Local ? "morvane-asset://localhost" : "https://elsewhere.example"};
    in.window_label = window;
    in.webview_label = window;
    return in;
}

// A missing component or command is named only when a rule for the exact key exists. Without one,
// the ACL refusal comes first, so ghost|y does not reveal that ghost is unknown. The label w-zwei
// matches w-*.
TEST(Gate, ComponentAndCommandAreToldApartOnlyOnceARuleExists) {
    AccessAuthority a;
    a.granted["plugin:ghost|x"].push_back(local_rule());
    a.granted["plugin:window|nope"].push_back(local_rule());
    a.granted["plugin:window|title"].push_back(local_rule());
    GuardedAuthority guarded(&a);
    Components components;
    EXPECT_EQ(gate_decide(call("plugin:ghost|x"), guarded, components).refusal, "plugin ghost not found");
    EXPECT_EQ(gate_decide(call("plugin:window|nope"), guarded, components).refusal, "Command nope not found");
    EXPECT_EQ(gate_decide(call("plugin:ghost|y"), guarded, components).refusal,
              "Command plugin:ghost|y not allowed by ACL");
    auto d = gate_decide(call("plugin:window|title", "w-zwei"), guarded, components);
    EXPECT_EQ(d.verdict, GateVerdict::Component);
    EXPECT_EQ(d.component, "window");
    EXPECT_EQ(d.command, "title");
    EXPECT_EQ(d.rules.size(), 1u);
}

TEST(Gate, AWithheldRuleOfTheCallsKindWinsOverTheGrant) {
    AccessAuthority a;
    a.granted["plugin:window|title"].push_back(local_rule());
    AccessRule remote;
    remote.origin = OriginKind::Remote;
    remote.url_pattern = pattern("https://elsewhere.example*");
    a.withheld["plugin:window|title"].push_back(remote);
    GuardedAuthority guarded(&a);
    Components components;
    // A remote withholding leaves local calls alone, whatever the window.
    EXPECT_EQ(gate_decide(call("plugin:window|title"), guarded, components).verdict, GateVerdict::Component);
    // Once a withheld rule that matches a local call exists, the grant no longer helps.
    a.withheld["plugin:window|title"].push_back(local_rule());
    EXPECT_EQ(gate_decide(call("plugin:window|title"), guarded, components).refusal,
              "Command plugin:window|title not allowed by ACL");
}

// With own_commands_listed set, a command without the plugin prefix needs a granted rule like any
// other. The rule's window patterns still apply, so the label anmeldung, matching neither main nor
// w-*, is refused.
TEST(Gate, ListedOwnCommandsNeedARule) {
    AccessAuthority a;
    a.own_commands_listed = true;
    a.granted["take_navigation"].push_back(local_rule());
    GuardedAuthority guarded(&a);
    Components components;
    EXPECT_EQ(gate_decide(call("take_navigation"), guarded, components).verdict, GateVerdict::Dispatch);
    EXPECT_EQ(gate_decide(call("set_title"), guarded, components).refusal, "Command set_title not allowed by ACL");
    EXPECT_EQ(gate_decide(call("take_navigation", "anmeldung"), guarded, components).verdict, GateVerdict::Refuse);
}

// Strings of different lengths, an empty one included, are never equal.
TEST(Gate, KeyComparison) {
    EXPECT_TRUE(constant_time_equal("abc", "abc"));
    EXPECT_FALSE(constant_time_equal("abc", "abd"));
    EXPECT_FALSE(constant_time_equal("abc", "abcd"));
    EXPECT_FALSE(constant_time_equal("", "a"));
}

}  // namespace
}  // namespace mv
