// The framework core's components as a page reaches them: through the
// channel and the gate, with every command granted to the windows "main"
// and "w-*".

#include <gtest/gtest.h>

#include <unistd.h>

#include "mv/app.hpp"
#include "mv/fake_platform.hpp"

namespace mv {
namespace {

// The reply to one call: the status that the gate or the command answered with, and the body
// parsed as JSON. When the call is dropped rather than answered, status stays 0 and body keeps its
// default value.
struct Answer {
    int status = 0;
    Json body;
};

// Each test gets a fresh App over a fake platform, with both windows built and every command
// granted, so a failing row points at the component and not at the gate. The fixture's
// AccessAuthority reaches the App only by pointer through its config, so the grants written after
// the App is made are still the ones the gate consults.
class ComponentsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The identifier, name and version come back unchanged from the app commands in
        // ApplicationFacts. The two folders set on the fake desktop are what resolve_directory
        // answers for appData and appConfig.
        FrameworkConfig c;
        c.identifier = "com.morvane.desktop";
        c.product_name = "Morvane";
        c.version = "0.8.4";
        c.authority = &authority;
        fake.desktop.data_directory = "/home/u/.local/share/com.morvane.desktop";
        fake.desktop.config_directory = "/home/u/.config/com.morvane.desktop";
        app = std::make_unique<App>(fake.ports(), c);
        // Every command of every component, for the shell's two windows.
        AccessRule rule;
        // The literal main covers the first window and the wildcard w-* covers the second, w-zwei,
        // so every grant reaches both windows.
        rule.window_patterns = {*LabelPattern::compile("main"), *LabelPattern::compile("w-*")};
        // Command names come from the App's own component list, so the App has to exist before the
        // grants can be written. Each key has the form plugin:<component>|<command>, which is the
        // same text that call() sends as the command.
        for (const auto& [component, commands] : app->components().command_names())
            for (const auto& command : commands) authority.granted["plugin:" + component + "|" + command] = {rule};
        // Both windows get an inner size of 1100 by 820, which the size queries expect exactly.
        // Their titles are what plugin:window|title answers.
        for (const char* label : {"main", "w-zwei"}) {
            WindowBuilder b;
            b.label = label;
            b.title = std::string("Titel ") + label;
            b.width = 1100;
            b.height = 820;
            // A fatal failure here ends SetUp, and gtest then skips the test body.
            ASSERT_TRUE(app->build_window(std::move(b)));
        }
    }

    // Sends one command as a page in the given window would, with the asset origin and the App's
    // own invoke key. It does not wait: handle_ipc has to answer or drop the call before it
    // returns, because both callbacks write into locals of this frame by reference. The
    // EXPECT_TRUE flags a command that was left pending, and the returned Answer then holds status
    // 0.
    Answer call(const std::string& command, const Json& args = Json::object(), const std::string& window = "main") {
        Answer out;
        bool done = false;
        IpcCall c;
        c.command = command;
        c.body = args.dump();
        c.origin = "morvane-asset://localhost";
        c.invoke_key = app->invoke_key();
        c.window_label = window;
        c.answer = [&](int status, std::string body) {
            out.status = status;
            out.body = Json::parse(body);
            done = true;
        };
        c.drop = [&] { done = true; };
        app->handle_ipc(std::move(c));
        EXPECT_TRUE(done) << command;
        return out;
    }

    // One row of a table: the command, its arguments, the exact reply body and the status
    // expected.
    struct Case {
        const char* command;
        Json args;
        Json expected;
        int status;
    };
    // Rows run in order from the main window against the same App. A row that changes state, such
    // as internal_toggle_maximize, therefore changes what the rows after it see.
    void check(const std::vector<Case>& cases) {
        for (const auto& c : cases) {
            Answer a = call(c.command, c.args);
            EXPECT_EQ(a.status, c.status) << c.command << " " << c.args << " -> " << a.body;
            EXPECT_EQ(a.body, c.expected) << c.command << " " << c.args;
        }
    }

    // Members are destroyed in reverse order, so app goes first. The fake platform whose ports it
    // holds and the authority its config points to are still alive at that moment.
    fake::FakePlatform fake;
    AccessAuthority authority;
    std::unique_ptr<App> app;
};

// The working directory that resolve starts from when no part is absolute. If getcwd fails, the
// result is "/", and the resolve row then expects /a rather than //a.
std::string cwd() {
    char buffer[4096];
    return ::getcwd(buffer, sizeof buffer) ? buffer : "/";
}

// Pure text operations on POSIX paths, plus two named folders. join drops the empty part and
// treats /b as an ordinary segment, so a/b/../c gives a/c. resolve restarts at each absolute part,
// so /a, /b, c gives /b/c. normalize keeps a trailing slash and cannot climb above the root, so
// /../.. gives /. A relative path keeps its leading .., so a/../.. gives ... Each limit is tested
// one past its edge.
TEST_F(ComponentsTest, PathTextOperations) {
    // Sixty-five entries, one more than join accepts.
    Json sixty_five = Json::array();
    for (int i = 0; i < 65; ++i) sixty_five.push_back("a");
    check({
        {"plugin:path|normalize", {{"path", "/a/b/../c/./d/"}}, "/a/c/d/", 200},
        {"plugin:path|normalize", {{"path", ""}}, ".", 200},
        {"plugin:path|normalize", {{"path", "a/../.."}}, "..", 200},
        {"plugin:path|normalize", {{"path", "//x//y"}}, "/x/y", 200},
        {"plugin:path|normalize", {{"path", "/../.."}}, "/", 200},
        {"plugin:path|normalize", {{"path", "./"}}, "./", 200},
        {"plugin:path|join", {{"paths", Json::array({"a", "", "/b", "../c"})}}, "a/c", 200},
        {"plugin:path|join", {{"paths", Json::array()}}, ".", 200},
        {"plugin:path|resolve", {{"paths", Json::array({"/x", "y", "../z/"})}}, "/x/z", 200},
        {"plugin:path|resolve", {{"paths", Json::array({"/a", "/b", "c"})}}, "/b/c", 200},
        {"plugin:path|resolve", {{"paths", Json::array({"a"})}}, cwd() == "/" ? "/a" : cwd() + "/a", 200},
        {"plugin:path|basename", {{"path", "/a/b.txt"}}, "b.txt", 200},
        {"plugin:path|basename", {{"path", "/a/b.txt"}, {"ext", ".txt"}}, "b", 200},
        {"plugin:path|basename", {{"path", ".txt"}, {"ext", ".txt"}}, ".txt", 200},
        {"plugin:path|basename", {{"path", "/a/b/"}}, "b", 200},
        {"plugin:path|basename", {{"path", "/"}}, "", 200},
        {"plugin:path|dirname", {{"path", "/a/b/"}}, "/a", 200},
        {"plugin:path|dirname", {{"path", "a"}}, ".", 200},
        {"plugin:path|dirname", {{"path", "/a"}}, "/", 200},
        {"plugin:path|dirname", {{"path", ""}}, ".", 200},
        {"plugin:path|extname", {{"path", "a.tar.gz"}}, ".gz", 200},
        {"plugin:path|extname", {{"path", "/x/.profile"}}, "", 200},
        {"plugin:path|extname", {{"path", "a."}}, ".", 200},
        {"plugin:path|extname", {{"path", ".."}}, "", 200},
        {"plugin:path|extname", {{"path", "a.b/c"}}, "", 200},
        {"plugin:path|is_absolute", {{"path", "/x"}}, true, 200},
        {"plugin:path|is_absolute", {{"path", "x/y"}}, false, 200},
        {"plugin:path|resolve_directory", {{"directory", "appData"}}, "/home/u/.local/share/com.morvane.desktop", 200},
        {"plugin:path|resolve_directory",
         {{"directory", "appConfig"}, {"path", "a/../b.json"}},
         "/home/u/.config/com.morvane.desktop/b.json",
         200},
        {"plugin:path|resolve_directory",
         {{"directory", "desktop"}},
         "unknown folder desktop: expected appConfig, appData, appCache, home or temp",
         400},
        {"plugin:path|normalize",
         Json::object(),
         "invalid args `path` for command `normalize`: command normalize missing required key path",
         400},
        {"plugin:path|join",
         {{"paths", "a"}},
         "invalid args `paths` for command `join`: invalid type: string, expected a list of strings",
         400},
        {"plugin:path|join", {{"paths", sixty_five}}, "invalid args `paths` for command `join`: at most 64 paths", 400},
        {"plugin:path|normalize",
         {{"path", std::string(4097, 'a')}},
         "invalid args `path` for command `normalize`: a path has at most 4096 bytes",
         400},
    });
}

// The fixed facts come from the config made in SetUp; bundle_type answers null and multiple
// windows are supported. Each remaining row answers 400 with a message naming the full command and
// saying this build does not support it.
TEST_F(ComponentsTest, ApplicationFacts) {
    check({
        {"plugin:app|version", Json::object(), "0.8.4", 200},
        {"plugin:app|name", Json::object(), "Morvane", 200},
        {"plugin:app|identifier", Json::object(), "com.morvane.desktop", 200},
        {"plugin:app|mvfw_version", Json::object(), std::string(framework_version), 200},
        {"plugin:app|bundle_type", Json::object(), nullptr, 200},
        {"plugin:app|supports_multiple_windows", Json::object(), true, 200},
        {"plugin:app|register_listener", Json::object(),
         "Command plugin:app|register_listener is not supported in this build", 400},
        {"plugin:tray|new", Json::object(), "Command plugin:tray|new is not supported in this build", 400},
        {"plugin:image|size", Json::object(), "Command plugin:image|size is not supported in this build", 400},
        {"plugin:resources|close", Json::object(), "Command plugin:resources|close is not supported in this build",
         400},
        {"plugin:webview|internal_toggle_devtools", Json::object(),
         "Command plugin:webview|internal_toggle_devtools is not supported in this build", 400},
    });
}

// Without a label, a query answers for the calling window, main. A label names another window, an
// unknown label gives 400, and a label that is neither a string nor null is refused. Outer size is
// 30 pixels taller than inner size: with w-zwei moved to x 40, its inner position is (40, 30) and
// its outer position (40, 0).
TEST_F(ComponentsTest, WindowQueriesAnswerForTheCallerOrTheNamedWindow) {
    fake.windows.find("w-zwei")->geometry.x = 40;
    // The fake's single monitor has a work area 30 pixels shorter than its height.
    // monitor_from_point treats the right edge as outside, so x 1919 finds the monitor and x 1920
    // gives null.
    const Json monitor = {{"name", "fake-0"},
                          {"position", {{"x", 0}, {"y", 0}}},
                          {"size", {{"width", 1920}, {"height", 1080}}},
                          {"workArea", {{"position", {{"x", 0}, {"y", 0}}}, {"size", {{"width", 1920}, {"height", 1050}}}}},
                          {"scaleFactor", 1.0}};
    // internal_toggle_maximize acts on main only, so the next is_maximized reads true for main and
    // still false for w-zwei.
    check({
        {"plugin:window|title", Json::object(), "Titel main", 200},
        {"plugin:window|title", {{"label", "w-zwei"}}, "Titel w-zwei", 200},
        {"plugin:window|title", {{"label", "nirgends"}}, "window nirgends not found", 400},
        {"plugin:window|title", {{"label", 3}},
         "invalid args `label` for command `title`: invalid type: integer, expected a string or null", 400},
        {"plugin:window|inner_size", Json::object(), {{"width", 1100}, {"height", 820}}, 200},
        {"plugin:window|outer_size", Json::object(), {{"width", 1100}, {"height", 850}}, 200},
        {"plugin:window|inner_position", {{"label", "w-zwei"}}, {{"x", 40}, {"y", 30}}, 200},
        {"plugin:window|outer_position", {{"label", "w-zwei"}}, {{"x", 40}, {"y", 0}}, 200},
        {"plugin:window|is_visible", Json::object(), true, 200},
        {"plugin:window|is_maximized", Json::object(), false, 200},
        {"plugin:window|internal_toggle_maximize", Json::object(), nullptr, 200},
        {"plugin:window|is_maximized", Json::object(), true, 200},
        {"plugin:window|is_maximized", {{"label", "w-zwei"}}, false, 200},
        {"plugin:window|scale_factor", Json::object(), 1.0, 200},
        {"plugin:window|theme", Json::object(), "light", 200},
        {"plugin:window|current_monitor", Json::object(), monitor, 200},
        {"plugin:window|primary_monitor", Json::object(), monitor, 200},
        {"plugin:window|available_monitors", Json::object(), Json::array({monitor}), 200},
        {"plugin:window|monitor_from_point", {{"x", 1919}, {"y", 0}}, monitor, 200},
        {"plugin:window|monitor_from_point", {{"x", 1920}, {"y", 0}}, nullptr, 200},
        {"plugin:window|monitor_from_point", {{"x", 1.5}, {"y", 0}},
         "invalid args `x` for command `monitor_from_point`: invalid type: floating point number, expected a whole number of pixels",
         400},
        {"plugin:window|cursor_position", Json::object(), {{"x", 100}, {"y", 200}}, 200},
        {"plugin:window|get_all_windows", Json::object(), Json::array({"main", "w-zwei"}), 200},
        {"plugin:window|activity_name", Json::object(),
         "Command plugin:window|activity_name is not available on this platform", 400},
        {"plugin:webview|get_all_webviews", Json::object(),
         Json::array({Json{{"label", "main"}, {"windowLabel", "main"}}, Json{{"label", "w-zwei"}, {"windowLabel", "w-zwei"}}}),
         200},
        {"plugin:webview|webview_size", Json::object(), {{"width", 1100}, {"height", 820}}, 200},
        {"plugin:webview|webview_position", Json::object(), {{"x", 0}, {"y", 0}}, 200},
    });
    // With no monitors listed, primary_monitor is an error rather than null.
    fake.windows.monitor_list.clear();
    check({{"plugin:window|primary_monitor", Json::object(), "the desktop tells no monitors", 400}});
}

// An event emitted from a page reaches listeners registered natively with app->listen and
// listeners that pages registered through plugin:event|listen. A page listener carries a handler
// number chosen by the page. listen answers with an id, and the two ids must differ even though
// both windows listen to the same event.
TEST_F(ComponentsTest, EventsReachTheListeningPagesAndTheApplication) {
    std::vector<Json> native;
    app->listen("partie:zug", [&](const Json& payload) { native.push_back(payload); });
    Answer first = call("plugin:event|listen", {{"event", "partie:zug"}, {"handler", 7}});
    ASSERT_EQ(first.status, 200) << first.body;
    Answer second = call("plugin:event|listen", {{"event", "partie:zug"}, {"handler", 3}}, "w-zwei");
    ASSERT_EQ(second.status, 200) << second.body;
    ASSERT_NE(first.body, second.body);

    // Deliveries to pages are posted to the fake application's queue, so the queue must be drained
    // before a window's evaluated scripts are read. The scripts are then cleared, so the next
    // check sees only new ones.
    auto delivered = [&](const char* window) {
        fake.application.drain();
        auto& evaluated = fake.windows.find(window)->evaluated;
        std::vector<std::string> out(evaluated.begin(), evaluated.end());
        evaluated.clear();
        return out;
    };
    EXPECT_EQ(call("plugin:event|emit", {{"event", "partie:zug"}, {"payload", {{"zug", "14340"}}}}).body, nullptr);
    const std::vector<Json> expected_native{Json{{"zug", "14340"}}};
    EXPECT_EQ(native, expected_native);
    // A page is reached by running a script that calls its deliver function with the page's
    // handler number, 7 for main, plus the event name, the id from listen and the payload.
    const std::string to_main = "window.__MVFW__&&window.__MVFW__.core.deliver(7,{\"event\":\"partie:zug\",\"id\":" +
                                first.body.dump() + ",\"payload\":{\"zug\":\"14340\"}})";
    EXPECT_EQ(delivered("main"), std::vector<std::string>{to_main});
    EXPECT_EQ(delivered("w-zwei").size(), 1u);

    // emit_to reaches only the target's pages; an unlistened handler and a
    // page that started loading anew get nothing.
    EXPECT_EQ(call("plugin:event|emit_to", {{"target", "w-zwei"}, {"event", "partie:zug"}}).status, 200);
    EXPECT_TRUE(delivered("main").empty());
    EXPECT_EQ(delivered("w-zwei").size(), 1u);
    // emit_to does not reach the native listener: the count stays at the one delivery from the
    // plain emit.
    EXPECT_EQ(native.size(), 1u);
    EXPECT_EQ(call("plugin:event|unlisten", {{"event", "partie:zug"}, {"id", first.body}}).status, 200);
    // A page load starting in w-zwei forgets that page's listeners, and main's listener was
    // removed by unlisten just before. The next emit therefore reaches only the native listener,
    // which brings its count to 2.
    fake.windows.events().on_page_load("w-zwei", "morvane-asset://localhost/", LoadEvent::Started);
    app->emit("partie:zug", nullptr);
    EXPECT_TRUE(delivered("main").empty());
    EXPECT_TRUE(delivered("w-zwei").empty());
    EXPECT_EQ(native.size(), 2u);

    // A page is refused an event name outside the allowed characters, a negative handler number,
    // and an event name the desktop reserves for itself.
    check({
        {"plugin:event|listen", {{"event", "bad name"}, {"handler", 1}},
         "invalid args `event` for command `listen`: an event name is 1 to 256 of A-Z, a-z, 0-9, \"-\", \"/\", \":\" "
         "and \"_\"",
         400},
        {"plugin:event|listen", {{"event", "x"}, {"handler", -1}},
         "invalid args `handler` for command `listen`: invalid type: integer, expected an unsigned integer", 400},
        {"plugin:event|emit", {{"event", "deep-link://new-url"}, {"payload", Json::array({"morvane://oauth/callback?code=x"})}},
         "event deep-link://new-url comes only from the desktop", 400},
    });
}

// The 513th listener of one page is refused with this message. The count is kept per window, so
// w-zwei can still add its first.
TEST_F(ComponentsTest, APageKeepsABoundedNumberOfListeners) {
    for (int i = 0; i < 512; ++i)
        ASSERT_EQ(call("plugin:event|listen", {{"event", "e"}, {"handler", i}}).status, 200) << i;
    EXPECT_EQ(call("plugin:event|listen", {{"event", "e"}, {"handler", 512}}).body,
              "a page may keep at most 512 event listeners");
    EXPECT_EQ(call("plugin:event|listen", {{"event", "e"}, {"handler", 1}}, "w-zwei").status, 200)
        << "the bound is per window";
}

}  // namespace
}  // namespace mv
