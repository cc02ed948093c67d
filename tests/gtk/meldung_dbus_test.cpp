// The shell's notifications over the real notification backend and the fake
// notification server on a private session bus; windows and the main loop
// are the in-memory ones. What the user does on the desktop (click, close)
// is asked of the server, and the test watches the click queue, the main
// window and the page's nudge.
//
// Run on a private bus that starts no service on demand (dbus-run-session
// --config-file=tests/support/bus-without-services.conf), so that a
// notification daemon installed on the machine never answers in the fake
// server's place; without a session bus the tests are skipped.

#include <algorithm>
#include <chrono>
#include <thread>

#include "bridge/wartend.hpp"
#include "fake_notification_server.hpp"
#include "meldung/meldung.hpp"
#include "mv/gtk/notifications.hpp"
#include "shell_fixture.hpp"

namespace morvane::test {
namespace {

using mv::test::FakeServer;

const std::string click_nudge = "window.__mvShellPing && window.__mvShellPing('click')";

class DbusNotifyTest : public ShellTest {
protected:
    void SetUp() override {
        if (!mv::test::test_bus()) GTEST_SKIP() << "no session bus";
        ShellTest::SetUp();
        ASSERT_TRUE(einrichten(*app));
    }

    void TearDown() override {
        // Every notification thread must have ended before the application
        // it holds goes away: the server closes what still waits.
        if (server.up())
            for (const auto& call : server.calls()) server.close(call["id"], 3);
        server.stop();
        wait_for_threads(0);
        ShellTest::TearDown();
    }

    mv::Platform ports() override {
        mv::Platform p = ShellTest::ports();
        p.notifications = real.get();
        return p;
    }

    static void wait_for_threads(unsigned count) {
        // Only a guard against a hang.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (offene_meldungen.load() != count && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_EQ(offene_meldungen.load(), count);
    }

    int nudges() {
        auto& e = window("main").evaluated;
        return static_cast<int>(std::count(e.begin(), e.end(), click_nudge));
    }

    // Runs the main loop's posted work until the page was nudged `count` times.
    bool nudged(int count) {
        return fake.application.drain_until([&] { return nudges() == count; }, 30000);
    }

    Wartend& wartend() { return app->state<Wartend>(); }

    std::unique_ptr<mv::NotificationsPort> real = mv::gtk::make_notifications();
    FakeServer server;
};

TEST_F(DbusNotifyTest, AClickRightAwayOrAfterTheWaitReachesThePageOnce) {
    ASSERT_TRUE(server.up());
    window("main").visible = false;
    ASSERT_TRUE(notify(*app, "Zug", "Gegner zog", std::string("/partie/1")));
    ASSERT_TRUE(notify(*app, "Zug", "Gegner zog", std::string("/partie/2")));
    const auto calls = server.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0]["summary"], "Zug");
    EXPECT_EQ(calls[0]["body"], "Gegner zog");
    EXPECT_EQ(calls[0]["hints"]["suppress-sound"], true);
    EXPECT_EQ(calls[0]["hints"]["image-data"][0], 32) << "the compiled-in icon";

    server.click(1);
    ASSERT_TRUE(nudged(1));
    EXPECT_TRUE(window("main").visible) << "the hidden main window came forward";
    EXPECT_EQ(wartend().klicks.nehmen(), std::vector<std::string>{"/partie/1"});

    // The second notification's thread keeps waiting after `notify` stopped
    // waiting for its report.
    std::this_thread::sleep_for(bericht_frist + std::chrono::milliseconds(100));
    EXPECT_EQ(offene_meldungen.load(), 1u);
    server.click(2);
    ASSERT_TRUE(nudged(2));
    wait_for_threads(0);
    fake.application.drain();
    EXPECT_EQ(nudges(), 2);
    EXPECT_EQ(wartend().klicks.nehmen(), std::vector<std::string>{"/partie/2"});
}

TEST_F(DbusNotifyTest, ADismissalQueuesNothing) {
    ASSERT_TRUE(server.up());
    ASSERT_TRUE(notify(*app, "Zug", "Text", std::string("/partie/1")));
    server.close(1, 2);
    wait_for_threads(0);
    fake.application.drain();
    EXPECT_EQ(nudges(), 0);
    EXPECT_TRUE(wartend().klicks.nehmen().empty());
}

TEST_F(DbusNotifyTest, WithoutAServerNotifyAnswersFalse) {
    server.stop();
    EXPECT_FALSE(notify(*app, "Zug", "Text", std::string("/partie/1")));
    wait_for_threads(0);
}

TEST_F(DbusNotifyTest, TheThirtyThirdIsPostedAtOnceAndItsClickQueuesNothing) {
    ASSERT_TRUE(server.up());
    for (int i = 1; i <= 32; ++i) ASSERT_TRUE(notify(*app, "n", "t", "/w/" + std::to_string(i)));
    wait_for_threads(32);
    EXPECT_TRUE(notify(*app, "over", "t", std::string("/over")));
    EXPECT_EQ(offene_meldungen.load(), 32u);
    const auto calls = server.calls();
    ASSERT_EQ(calls.size(), 33u);
    EXPECT_EQ(calls[32]["summary"], "over");

    // The bus delivers the two clicks in this order, so had anybody followed
    // the 33rd, its target would be queued before the first one's.
    server.click(33);
    server.click(1);
    ASSERT_TRUE(nudged(1));
    wait_for_threads(31);
    EXPECT_EQ(wartend().klicks.nehmen(), std::vector<std::string>{"/w/1"});
}

TEST_F(DbusNotifyTest, AClickWhileTheMainWindowIsGoneWaitsForTheNextMainPage) {
    ASSERT_TRUE(server.up());
    ASSERT_TRUE(notify(*app, "Zug", "Text", std::string("/partie/3")));
    (void)app->window("main")->close();
    fake.application.drain();
    ASSERT_FALSE(app->window("main"));
    server.click(1);
    wait_for_threads(0);
    fake.application.drain();
    EXPECT_FALSE(app->window("main")) << "a click builds no window";
    // The main window, built again, pulls the click through its page.
    fake.application.reopen();
    EXPECT_TRUE(app->window("main"));
    EXPECT_EQ(wartend().klicks.nehmen(), std::vector<std::string>{"/partie/3"});
}

}  // namespace
}  // namespace morvane::test
