// The access rules as the shell compiles them in, and the gate that asks
// them, on the shell's own context and components.

#include <fstream>
#include <set>

#include "main/start.hpp"
#include "shell_fixture.hpp"

namespace morvane::test {
namespace {

struct Answer {
    std::optional<int> status;
    mv::Json body;
    bool dropped = false;
};

class AccessTest : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        ASSERT_TRUE(einrichten(*app));
        for (const char* label : {"w-zwei", "anmeldung", "zahlung", "main2"}) {
            mv::WindowBuilder b;
            b.label = label;
            b.title = std::string("Fenster ") + label;
            ASSERT_TRUE(app->build_window(std::move(b)));
        }
    }

    // Every call here is answered before handle_ipc returns, or never.
    Answer call(const std::string& command, const std::string& window = "main",
                std::optional<std::string> origin = std::string("morvane-asset://localhost"),
                std::optional<std::string> key = std::nullopt, const mv::Json& args = mv::Json::object()) {
        Answer out;
        bool done = false;
        mv::IpcCall c;
        c.command = command;
        c.body = args.dump();
        c.origin = std::move(origin);
        c.invoke_key = key ? *key : app->invoke_key();
        c.window_label = window;
        c.answer = [&](int status, std::string body) {
            out.status = status;
            out.body = mv::Json::parse(body);
            done = true;
        };
        c.drop = [&] {
            out.dropped = true;
            done = true;
        };
        app->handle_ipc(std::move(c));
        fake.application.drain();
        EXPECT_TRUE(done) << command;
        return out;
    }

    const ShellContext& context() {
        static auto built = build_context_on_thread();
        return **built;
    }
};

std::vector<std::string> lines_of(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

TEST_F(AccessTest, TheGrantResolvesToExactlyTheDefaultCommandsOfTheCore) {
    const mv::AccessAuthority& access = context().access;
    std::vector<std::string> granted;
    for (const auto& [key, rules] : access.granted) {
        granted.push_back(key);
        ASSERT_EQ(rules.size(), 1u) << key;
        const mv::AccessRule& rule = rules.front();
        EXPECT_EQ(rule.origin, mv::OriginKind::Local) << key;
        ASSERT_EQ(rule.window_patterns.size(), 2u) << key;
        EXPECT_EQ(rule.window_patterns[0].text(), "main");
        EXPECT_EQ(rule.window_patterns[1].text(), "w-*");
        EXPECT_TRUE(rule.webview_patterns.empty()) << key;
        EXPECT_FALSE(rule.scope) << key;
    }
    const auto expected = lines_of(std::filesystem::path(MV_TEST_DIR) / "granted_commands.txt");
    ASSERT_EQ(expected.size(), 92u);
    EXPECT_EQ(granted, expected);
    EXPECT_TRUE(access.withheld.empty());
    EXPECT_TRUE(access.rule_scopes.empty());
    EXPECT_TRUE(access.component_scopes.empty());
    EXPECT_FALSE(access.own_commands_listed);
}

TEST_F(AccessTest, TheCatalogueHoldsFifteenManifests) {
    // Component key, its allow- and deny- entries, and its default set's
    // size; every set besides the default set is empty.
    struct Row {
        const char* key;
        size_t allow, deny, defaults;
    } rows[] = {
        {"core", 0, 0, 9},        {"core:app", 16, 16, 8},     {"core:event", 4, 4, 4},   {"core:image", 5, 5, 5},
        {"core:menu", 22, 22, 22}, {"core:path", 8, 8, 8},     {"core:resources", 1, 1, 1}, {"core:tray", 12, 12, 12},
        {"core:webview", 18, 18, 4}, {"core:window", 79, 79, 28}, {"deep-link", 4, 4, 1},   {"dialog", 5, 5, 3},
        {"opener", 4, 3, 3},       {"updater", 4, 4, 4},       {"window-state", 3, 3, 3},
    };
    const mv::Catalogue& catalogue = context().access.catalogue;
    ASSERT_EQ(catalogue.size(), std::size(rows));
    size_t total = 0;
    for (const auto& row : rows) {
        ASSERT_TRUE(catalogue.count(row.key)) << row.key;
        const mv::PermissionManifest& m = catalogue.at(row.key);
        size_t allow = 0, deny = 0;
        for (const auto& [id, entry] : m.entries) {
            EXPECT_EQ(id, entry.entry_id);
            allow += id.rfind("allow-", 0) == 0;
            deny += id.rfind("deny-", 0) == 0;
        }
        EXPECT_EQ(allow, row.allow) << row.key;
        EXPECT_EQ(deny, row.deny) << row.key;
        EXPECT_EQ(m.default_set.set_id, "default");
        EXPECT_EQ(m.default_set.members.size(), row.defaults) << row.key;
        EXPECT_TRUE(m.sets.empty()) << row.key;
        total += m.entries.size();
    }
    EXPECT_EQ(total, 369u);
    EXPECT_EQ(catalogue.at("core").default_set.members,
              (std::vector<std::string>{"core:path:default", "core:event:default", "core:window:default",
                                        "core:webview:default", "core:app:default", "core:image:default",
                                        "core:resources:default", "core:menu:default", "core:tray:default"}));
    const auto& dialog = catalogue.at("dialog").entries;
    for (const char* id : {"allow-ask", "allow-confirm"})
        EXPECT_EQ(dialog.at(id).allows, std::vector<std::string>{"message"}) << id;
    for (const char* id : {"deny-ask", "deny-confirm"})
        EXPECT_EQ(dialog.at(id).denies, std::vector<std::string>{"message"}) << id;
    const auto& urls = catalogue.at("opener").entries.at("allow-default-urls");
    EXPECT_TRUE(urls.allows.empty());
    ASSERT_TRUE(urls.scope_allow);
    EXPECT_EQ(*urls.scope_allow, (std::vector<mv::Json>{{{"url", "mailto:*"}}, {{"url", "tel:*"}},
                                                         {{"url", "http://*"}}, {{"url", "https://*"}}}));
    EXPECT_EQ(catalogue.at("core:app").entries.at("allow-set-dock-visibility").allows,
              std::vector<std::string>{"set_dock_visibility"});
}

TEST_F(AccessTest, EveryCatalogueCommandIsKnownToItsComponentAndNoOther) {
    std::map<std::string, std::vector<std::string>> from_catalogue;
    for (const auto& [key, manifest] : context().access.catalogue) {
        if (key == "core") continue;
        auto& commands = from_catalogue[mv::component_name(key)];
        for (const auto& [id, entry] : manifest.entries)
            for (const auto& command : entry.allows) commands.push_back(command);
        std::sort(commands.begin(), commands.end());
        commands.erase(std::unique(commands.begin(), commands.end()), commands.end());
    }
    EXPECT_EQ(app->components().command_names(), from_catalogue);
}

TEST_F(AccessTest, EdgeCasesOfTheGate) {
    const std::string remote = "https://challenges.example.com";
    struct Case {
        const char* command;
        const char* window;
        bool local;
        mv::Json answer;     // a string: rejected with it; else resolved with it
        bool rejected;
    } cases[] = {
        {"plugin:window|title", "main", true, "Morvane", false},
        {"plugin:window|title", "w-zwei", true, "Fenster w-zwei", false},
        {"plugin:window|title", "anmeldung", true, "Command plugin:window|title not allowed by ACL", true},
        {"plugin:window|title", "zahlung", true, "Command plugin:window|title not allowed by ACL", true},
        {"plugin:window|title", "main2", true, "Command plugin:window|title not allowed by ACL", true},
        {"plugin:window|title", "main", false, "Command plugin:window|title not allowed by ACL", true},
        {"plugin:window|set_title", "main", true, "Command plugin:window|set_title not allowed by ACL", true},
        {"plugin:dialog|open", "main", true, "Command plugin:dialog|open not allowed by ACL", true},
        {"plugin:dialog|open", "w-zwei", true, "Command plugin:dialog|open not allowed by ACL", true},
        {"plugin:opener|open_url", "main", true, "Command plugin:opener|open_url not allowed by ACL", true},
        {"plugin:opener|open_url", "w-zwei", true, "Command plugin:opener|open_url not allowed by ACL", true},
        {"plugin:nothing|title", "main", true, "Command plugin:nothing|title not allowed by ACL", true},
        {"plugin:window|title|more", "main", true, "Command plugin:window|title|more not allowed by ACL", true},
        {"take_navigation", "main", true, mv::Json::array(), false},
        {"take_navigation", "main", false, "Command take_navigation not allowed by ACL", true},
        {"take_navigation", "anmeldung", false, "Command take_navigation not allowed by ACL", true},
        {"Take_navigation", "main", true, "Command Take_navigation not found", true},
        {"plugin:menu|new", "main", true, "Command plugin:menu|new is not supported in this build", true},
    };
    for (const auto& c : cases) {
        Answer a = call(c.command, c.window, c.local ? "morvane-asset://localhost" : remote);
        EXPECT_FALSE(a.dropped) << c.command;
        EXPECT_EQ(a.status, c.rejected ? 400 : 200) << c.command << " from " << c.window;
        EXPECT_EQ(a.body, c.answer) << c.command << " from " << c.window << (c.local ? "" : " (remote)");
    }
    EXPECT_EQ(window("main").title, "Morvane") << "a refused set_title changes nothing";
}

TEST_F(AccessTest, AWrongInvokeKeyIsAnsweredByNothing) {
    for (const auto& key : {std::string("not-the-key"), std::string()}) {
        Answer a = call("plugin:window|title", "main", std::string("morvane-asset://localhost"), key);
        EXPECT_TRUE(a.dropped);
        EXPECT_FALSE(a.status);
    }
}

}  // namespace
}  // namespace morvane::test
