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
#include <vector>

#include "bridge/wartend.hpp"
#include "fake_notification_server.hpp"
#include "meldung/meldung.hpp"
#include "mv/gtk/notifications.hpp"
#include "notify_answers.hpp"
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
    ASSERT_EQ(true, melden(*app, "Zug", "Gegner zog", std::string("/partie/1")));
    ASSERT_EQ(true, melden(*app, "Zug", "Gegner zog", std::string("/partie/2")));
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
    ASSERT_EQ(true, melden(*app, "Zug", "Text", std::string("/partie/1")));
    server.close(1, 2);
    wait_for_threads(0);
    fake.application.drain();
    EXPECT_EQ(nudges(), 0);
    EXPECT_TRUE(wartend().klicks.nehmen().empty());
}

TEST_F(DbusNotifyTest, WithoutAServerNotifyAnswersFalse) {
    server.stop();
    EXPECT_EQ(false, melden(*app, "Zug", "Text", std::string("/partie/1")));
    wait_for_threads(0);
}

TEST_F(DbusNotifyTest, TheThirtyThirdIsPostedAtOnceAndItsClickQueuesNothing) {
    ASSERT_TRUE(server.up());
    for (int i = 1; i <= 32; ++i) ASSERT_EQ(true, melden(*app, "n", "t", "/w/" + std::to_string(i)));
    wait_for_threads(32);
    EXPECT_EQ(true, melden(*app, "over", "t", std::string("/over")));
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
    ASSERT_EQ(true, melden(*app, "Zug", "Text", std::string("/partie/3")));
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

TEST_F(DbusNotifyTest, ABatchOfNotificationsAgainstASlowServerNeverHoldsTheWindow) {
    // The server takes 1.4 s over each notification, just under the time
    // the page is promised an answer in. Twenty calls of one batch are
    // dispatched one after the other, as the window does within one turn of
    // its main loop: none of them may wait for the server there.
    server.stop();
    FakeServer slow({"--delay", "1400"});
    ASSERT_TRUE(slow.up());
    Answers answers;
    for (int i = 0; i < 20; ++i) answers.call(*app, "/partie/" + std::to_string(i));
    EXPECT_EQ(answers.count(), 0u) << "the window waited for the server";
    // Each call is answered once the server has taken its notification.
    const auto given = answers.wait_for(20);
    ASSERT_EQ(given.size(), 20u);
    for (const auto& value : given) EXPECT_EQ(value, mv::Json(true));
    EXPECT_EQ(slow.calls().size(), 20u);
    // Taken, the notifications wait for the user as ever.
    EXPECT_EQ(offene_meldungen.load(), 20u);
    slow.stop();
    wait_for_threads(0);
}

TEST_F(DbusNotifyTest, AServerThatNeverAnswersStillLetsNotifyAnswerWithinItsWait) {
    server.stop();
    FakeServer silent({"--silent"});
    ASSERT_TRUE(silent.up());
    Answers answers;
    answers.call(*app, "/partie/1");
    // The notification thread's own call to the server runs out only after
    // ten seconds, and would report a failure then; the page is answered as
    // after a wait that ran out, long before.
    const auto given = answers.wait_for(1, std::chrono::seconds(5));
    ASSERT_EQ(given.size(), 1u) << "no answer within the wait";
    EXPECT_EQ(given[0], mv::Json(true));
    EXPECT_EQ(offene_meldungen.load(), 1u) << "the thread goes on";
    silent.stop();
    wait_for_threads(0);
}

TEST_F(DbusNotifyTest, WhenTheServerGivesSeveralNotificationsOneIdAClickLeadsToTheNewestOnly) {
    server.stop();
    {
        FakeServer reusing({"--id", "7"});
        ASSERT_TRUE(reusing.up());
        // One after the other, so that the server takes them in this order.
        for (const char* target : {"/a", "/b", "/c"}) ASSERT_EQ(true, melden(*app, "Zug", "t", std::string(target)));
        reusing.click(7);
        ASSERT_TRUE(nudged(1));
        wait_for_threads(2);
        EXPECT_EQ(wartend().klicks.nehmen(), std::vector<std::string>{"/c"});
        // The next click on that id goes to the newest one still waiting.
        reusing.click(7);
        ASSERT_TRUE(nudged(2));
        wait_for_threads(1);
        EXPECT_EQ(wartend().klicks.nehmen(), std::vector<std::string>{"/b"});
    }
    wait_for_threads(0);
    fake.application.drain();
    EXPECT_TRUE(wartend().klicks.nehmen().empty()) << "the server's leaving is no click";

    // Id 0 names no notification: nothing of it can be followed, and its
    // thread does not wait for a click that would belong to nobody.
    FakeServer zero({"--id", "0"});
    ASSERT_TRUE(zero.up());
    Answers answers;
    for (const char* target : {"/a", "/b"}) answers.call(*app, target);
    const auto given = answers.wait_for(2);
    ASSERT_EQ(given.size(), 2u);
    for (const auto& value : given) EXPECT_EQ(value, mv::Json(true)) << "the notifications were shown";
    wait_for_threads(0);
    zero.click(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    fake.application.drain();
    EXPECT_EQ(nudges(), 2);
    EXPECT_TRUE(wartend().klicks.nehmen().empty());
}

}  // namespace
}  // namespace morvane::test
