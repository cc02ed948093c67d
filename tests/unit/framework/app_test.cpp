/*
 * Tests the App object over the fake platform: deep-link filtering at launch and on hand-over,
 * event delivery to plain and sharing listeners, pages prepared before their window, answers to
 * IPC calls, message dialogs and window operations started on worker threads, and a start that
 * only hands its links over. Each test builds a FakePlatform, passes its ports to App and drives
 * it through the fake, using drain_until to run main-thread work until a condition holds.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "mv/app.hpp"
#include "mv/fake_platform.hpp"

namespace mv {
namespace {

// The configuration every test shares; only links of the one scheme listed here count as deep
// links.
FrameworkConfig config() {
    FrameworkConfig c;
    c.identifier = "com.morvane.desktop";
    c.deep_link_schemes = {"morvane"};
    return c;
}

TEST(App, DeepLinksAreOnlyLinksOfTheConfiguredSchemes) {
    fake::FakePlatform fake;
    fake.application.launch_links = {"morvane://oauth/callback?code=1", "/home/user/file.pgn", "https://example.org/",
                         "MORVANE://oauth/logout"};
    App app(fake.ports(), config());
    // The scheme is matched regardless of case, and matching links keep their order and spelling;
    // the file path and the https link are dropped.
    EXPECT_EQ(app.launch_urls(),
              (std::vector<std::string>{"morvane://oauth/callback?code=1", "MORVANE://oauth/logout"}));

    std::vector<Json> seen;
    // The event carries only the deep links of a hand-over, as a JSON array, and is not emitted
    // when none remain.
    app.listen("deep-link://new-url", [&](const Json& links) { seen.push_back(links); });
    fake.application.open_urls({"file:///tmp/x"});
    EXPECT_TRUE(seen.empty()) << "no event without a deep link";
    fake.application.open_urls({"morvane://oauth/callback?code=2", "file:///tmp/x"});
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], Json::array({"morvane://oauth/callback?code=2"}));
}

TEST(App, LargeHandOversArePreparedOffTheMainThreadAndKeepTheirOrder) {
    fake::FakePlatform fake;
    App app(fake.ports(), config());
    std::vector<Json> seen;
    std::vector<SharedJson> shared;
    std::vector<bool> on_main;
    app.listen("deep-link://new-url", [&](const Json& links) {
        seen.push_back(links);
        on_main.push_back(fake.application.on_main_thread());
    });
    // Listeners that keep the payload share the one the hand-over made.
    for (int i = 0; i < 2; ++i) app.listen_shared("deep-link://new-url", [&](const SharedJson& links) {
        shared.push_back(links);
        on_main.push_back(fake.application.on_main_thread());
    });
    std::vector<std::string> large;
    for (int i = 0; i < 5000; ++i) large.push_back("morvane://oauth/callback?code=" + std::to_string(i));
    large.push_back("file:///tmp/x");
    fake.application.open_urls(large);
    // The large hand-over is sorted out off the main thread, so nothing is heard until the main
    // thread is drained.
    EXPECT_TRUE(seen.empty()) << "not sorted out on the main thread";
    // A small hand-over that comes meanwhile waits behind the large one.
    fake.application.open_urls({"morvane://oauth/logout"});
    fake.application.open_urls({"morvane://oauth/callback?code=late"});
    ASSERT_TRUE(fake.application.drain_until([&] { return seen.size() == 3; }));
    // The file link is not a deep link, so the expected first payload is the 5000 links alone.
    large.pop_back();
    EXPECT_EQ(seen[0], Json(large));
    EXPECT_EQ(seen[1], Json::array({"morvane://oauth/logout"}));
    EXPECT_EQ(seen[2], Json::array({"morvane://oauth/callback?code=late"}));
    // Nine calls: three events, each heard by the plain listener and the two sharing ones.
    EXPECT_EQ(on_main, std::vector<bool>(9, true)) << "listeners hear of them on the main thread";
    ASSERT_EQ(shared.size(), 6u);
    // Each event's two sharing listeners hold the same pointer, and its value equals what the
    // plain listener saw.
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(*shared[2 * i], seen[i]);
        EXPECT_EQ(shared[2 * i], shared[2 * i + 1]) << "one payload for every listener, not a copy each";
    }
}

// emit reaches sharing listeners and emit_shared reaches plain ones, each with the same value. An
// event nobody listens to is heard by no one.
TEST(App, AnEventReachesPlainAndSharingListenersAlike) {
    fake::FakePlatform fake;
    App app(fake.ports(), config());
    std::vector<std::string> heard;
    app.listen("partie:zug", [&](const Json& payload) { heard.push_back("plain " + payload.dump()); });
    app.listen_shared("partie:zug", [&](const SharedJson& payload) { heard.push_back("shared " + payload->dump()); });
    app.emit("partie:zug", Json{{"zug", "e4"}});
    app.emit_shared("partie:zug", std::make_shared<const Json>(Json::array({1, 2})));
    app.emit("anderes", Json(1));
    EXPECT_EQ(heard, (std::vector<std::string>{"plain {\"zug\":\"e4\"}", "shared {\"zug\":\"e4\"}", "plain [1,2]",
                                               "shared [1,2]"}));
}

TEST(App, APreparedWindowsPageIsJudgedByItsHooksBeforeTheWindowExists) {
    fake::FakePlatform fake;
    App app(fake.ports(), config());
    std::vector<std::string> asked;
    WindowBuilder b;
    b.label = "main";
    b.path = "index.html";
    b.init_scripts = {"page script"};
    b.on_navigation = [&](App&, const std::string& url) {
        asked.push_back(url);
        // The hook is asked about every navigation of the page, and its answer decides it; here
        // only asset URLs are allowed.
        return url.rfind("morvane-asset:", 0) == 0;
    };
    app.prepare_window(b);
    ASSERT_EQ(fake.windows.prepared.size(), 1u);
    // The page's URL is the asset origin joined with the builder's path, and the builder's scripts
    // come last among the page's initial scripts.
    EXPECT_EQ(fake.windows.prepared[0].url, "morvane-asset://localhost/index.html");
    EXPECT_EQ(fake.windows.prepared[0].init_scripts.back(), "page script");
    EXPECT_FALSE(fake.windows.has_window("main")) << "only the page loads; the window comes with build_window";
    // Navigation events for label main already reach the builder's hook, though no window main
    // exists yet.
    EXPECT_TRUE(fake.windows.events().on_navigation("main", "morvane-asset://localhost/index.html"));
    EXPECT_FALSE(fake.windows.events().on_navigation("main", "https://elsewhere.example/"));
    EXPECT_EQ(asked, (std::vector<std::string>{"morvane-asset://localhost/index.html", "https://elsewhere.example/"}));

    // Once the window exists, or the application runs, nothing more is
    // prepared: a second page would only load for nothing.
    ASSERT_TRUE(app.build_window(b));
    app.prepare_window(b);
    EXPECT_EQ(fake.windows.prepared.size(), 1u);
}

TEST(App, ADroppedResponderRejectsItsCall) {
    fake::FakePlatform fake;
    App app(fake.ports(), config());
    std::optional<int> status;
    std::string body;
    // The handler returns true to claim the call, then destroys the responder it took; App must
    // answer such a call itself.
    app.on_command([](CommandRequest& request) {
        // Taken and dropped without an answer: the call must still end.
        Responder dropped = std::move(request.responder);
        return true;
    });
    IpcCall call;
    call.command = "anything";
    call.body = "{}";
    call.origin = "morvane-asset://localhost";
    call.invoke_key = app.invoke_key();
    // answer receives the status and the JSON body. drop is for calls refused without any answer,
    // which a call carrying App's own invoke key must never be.
    call.answer = [&](int s, std::string b) {
        status = s;
        body = std::move(b);
    };
    call.drop = [] { FAIL() << "a call with the right key is answered"; };
    app.handle_ipc(std::move(call));
    // An abandoned call ends with status 400 and a JSON string naming why.
    EXPECT_EQ(status, 400);
    EXPECT_EQ(body, "\"command ended without an answer\"");
}

// A message dialog that goes away without any answer (the desktop or the
// window manager destroyed it) ends the wait as a dialog closed without a
// button does; the asking thread never waits for an answer that cannot come.
TEST(App, AMessageDialogDestroyedWithoutAnAnswerEndsTheWait) {
    fake::FakePlatform fake;
    App app(fake.ports(), config());
    // Every dialog that is answered picks its cancel label; the one titled gone is destroyed
    // instead.
    fake.dialogs.message_answer = [](const MessageDialog& d) { return d.cancel_label; };
    fake.dialogs.message_destroyed = [](const MessageDialog& d) { return d.title == "gone"; };
    std::vector<std::optional<std::string>> answers;
    std::atomic<bool> finished = false;
    std::thread worker([&] {
        // Both dialogs are asked from the worker one after the other, so the second is shown only
        // after the first wait has ended.
        answers.push_back(app.message_dialog(MessageDialog{MessageKind::Warning, "gone", "text", "Try", "Cancel", std::nullopt}));
        answers.push_back(app.message_dialog(MessageDialog{MessageKind::Info, "kept", "text", "Try", "Cancel", std::nullopt}));
        finished = true;
    });
    if (!fake.application.drain_until([&] { return finished.load(); }, 10000)) {
        // The worker still waits on this test's state: end rather than hang.
        std::fprintf(stderr, "message_dialog still waits for a destroyed dialog\n");
        std::fflush(stderr);
        // _Exit ends the process without running destructors, which would free state the waiting
        // worker still uses.
        std::_Exit(1);
    }
    worker.join();
    // The destroyed dialog answers nothing and the kept one answers its cancel label; both were
    // shown.
    EXPECT_EQ(answers, (std::vector<std::optional<std::string>>{std::nullopt, "Cancel"}));
    EXPECT_EQ(fake.dialogs.messages.size(), 2u);
}

TEST(App, WindowOperationsFromWorkersRunOnTheMainThread) {
    fake::FakePlatform fake;
    App app(fake.ports(), config());
    WindowBuilder b;
    b.label = "main";
    b.path = "index.html";
    ASSERT_TRUE(app.build_window(std::move(b)));
    std::optional<Result<void>> done;
    std::atomic<bool> finished = false;
    std::thread worker([&] {
        // set_title called from the worker blocks until the main thread runs it, which drain_until
        // below lets happen.
        done.emplace(app.window("main")->set_title("Von weit"));
        finished = true;
    });
    ASSERT_TRUE(fake.application.drain_until([&] { return finished.load(); }));
    worker.join();
    EXPECT_TRUE(*done);
    EXPECT_EQ(fake.windows.find("main")->title, "Von weit");
}

TEST(App, AStartThatHandsOverLeavesTheWindowStateFileAlone) {
    // Another run owns the file; a second start that only hands its links
    // over must neither rewrite it with what it read nor race that run.
    fake::FakePlatform fake;
    // A folder name built from the run's random seed keeps this folder apart from runs that use
    // another seed.
    fake.desktop.data_directory = std::filesystem::temp_directory_path() /
                                  ("mv-handover-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    std::filesystem::create_directories(fake.desktop.data_directory);
    const auto file = fake.desktop.data_directory / ".window-state.json";
    const std::string saved =
        R"({"main":{"width":900,"height":700,"x":1,"y":2,"maximized":false,"visible":true,"decorated":true,"fullscreen":false}})";
    std::ofstream(file) << saved;
    fake.application.hands_over = true;
    App app(fake.ports(), config());
    // A start that hands over still returns 0, and the file must hold the same bytes afterwards.
    EXPECT_EQ(app.run(), 0);
    std::stringstream after;
    after << std::ifstream(file).rdbuf();
    EXPECT_EQ(after.str(), saved);
    std::filesystem::remove_all(fake.desktop.data_directory);
}

}  // namespace
}  // namespace mv
