#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "mv/app.hpp"
#include "mv/fake_platform.hpp"

namespace mv {
namespace {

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
    EXPECT_EQ(app.launch_urls(),
              (std::vector<std::string>{"morvane://oauth/callback?code=1", "MORVANE://oauth/logout"}));

    std::vector<Json> seen;
    app.listen("deep-link://new-url", [&](const Json& links) { seen.push_back(links); });
    fake.application.open_urls({"file:///tmp/x"});
    EXPECT_TRUE(seen.empty()) << "no event without a deep link";
    fake.application.open_urls({"morvane://oauth/callback?code=2", "file:///tmp/x"});
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], Json::array({"morvane://oauth/callback?code=2"}));
}

TEST(App, ADroppedResponderRejectsItsCall) {
    fake::FakePlatform fake;
    App app(fake.ports(), config());
    std::optional<int> status;
    std::string body;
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
    call.answer = [&](int s, std::string b) {
        status = s;
        body = std::move(b);
    };
    call.drop = [] { FAIL() << "a call with the right key is answered"; };
    app.handle_ipc(std::move(call));
    EXPECT_EQ(status, 400);
    EXPECT_EQ(body, "\"command ended without an answer\"");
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
        done.emplace(app.window("main")->set_title("Von weit"));
        finished = true;
    });
    ASSERT_TRUE(fake.application.drain_until([&] { return finished.load(); }));
    worker.join();
    EXPECT_TRUE(*done);
    EXPECT_EQ(fake.windows.find("main")->title, "Von weit");
}

}  // namespace
}  // namespace mv
