#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "bridge/wartend.hpp"
#include "main/befehle.hpp"
#include "meldung/meldung.hpp"
#include "notify_answers.hpp"
#include "shell_fixture.hpp"

namespace morvane::test {
namespace {

const std::string click_nudge = "window.__mvShellPing && window.__mvShellPing('click')";

// Waits until `counter` reads exactly `count`; false when it does not (the
// limit only guards against a hang).
bool reaches(const std::atomic<unsigned>& counter, unsigned count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (counter.load() != count)
        if (std::chrono::steady_clock::now() > deadline) return false;
        else std::this_thread::yield();
    return true;
}

// Waits until exactly `count` notification threads are left.
bool threads_left(unsigned count) { return reaches(offene_meldungen, count); }

TEST(Meldung, TheTargetIsAnInAppPathOfAtMost200BytesElseTheStartPage) {
    const std::string longest = "/" + std::string(199, 'a');
    struct Case {
        std::optional<std::string> target;
        std::string expected;
    };
    const Case cases[] = {
        {std::nullopt, "/"},
        {"", "/"},
        {"partie/9", "/"},
        {"//example.org/x", "/"},
        {longest + "b", "/"},
        {longest, longest},
        {"/partie/9?zug=12", "/partie/9?zug=12"},
        {"/", "/"},
        // Nothing else is checked here: the page's own pull handles the rest.
        {"/a\x01\\b", "/a\x01\\b"},
    };
    for (const auto& c : cases) EXPECT_EQ(ziel_pruefen(c.target), c.expected) << c.target.value_or("(none)");
}

TEST(Meldung, TitleAndTextAreCutByCharactersNeverInsideOne) {
    // 150 characters of one, two, three and four bytes each.
    std::string title;
    for (int i = 0; i < 150; ++i) title += (i % 4 == 0 ? "a" : i % 4 == 1 ? "\xC3\xA4" : i % 4 == 2 ? "\xE2\x99\x9E" : "\xF0\x9D\x84\x9E");
    std::string first_hundred;
    for (int i = 0; i < 100; ++i) first_hundred += (i % 4 == 0 ? "a" : i % 4 == 1 ? "\xC3\xA4" : i % 4 == 2 ? "\xE2\x99\x9E" : "\xF0\x9D\x84\x9E");
    const Meldung m = meldung_regeln(title, std::string(301, 'x'), std::nullopt);
    EXPECT_EQ(m.titel, first_hundred);
    EXPECT_EQ(m.text, std::string(300, 'x'));
    // Shorter texts, and texts of exactly the limit, stay as they are;
    // nothing is trimmed.
    EXPECT_EQ(zeichen_kuerzen(first_hundred, 100), first_hundred);
    EXPECT_EQ(zeichen_kuerzen("  \xE2\x99\x9E  ", 100), "  \xE2\x99\x9E  ");
    EXPECT_EQ(zeichen_kuerzen("", 0), "");
}

class NotifyTest : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        ASSERT_TRUE(einrichten(*app));
    }

    void TearDown() override {
        // Every notification thread must have ended before the application
        // it holds goes away.
        fake.notifications.release(true);
        EXPECT_TRUE(fake.notifications.wait_until_held(0));
        for (const auto& p : fake.notifications.posted())
            if (p.followed) fake.notifications.answer(p.id, mv::NotificationResponse::Dismissed);
        EXPECT_TRUE(fake.notifications.wait_until_waiting(0));
        EXPECT_TRUE(threads_left(0));
        faden_starter_setzen(nullptr);
        ShellTest::TearDown();
    }

    Wartend& wartend() { return app->state<Wartend>(); }

    // Runs posted main-thread work until the click's nudge arrived.
    bool nudged(int times = 1) {
        return fake.application.drain_until([&] {
            auto& e = window("main").evaluated;
            return std::count(e.begin(), e.end(), click_nudge) == times;
        });
    }
};

TEST_F(NotifyTest, AClickQueuesTheTargetOnceAndBringsTheHiddenMainWindowForward) {
    window("main").visible = false;
    EXPECT_EQ(true, melden(*app, "Zug", "Gegner zog", std::string("/partie/9")));
    auto posted = fake.notifications.posted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].notification.title, "Zug");
    EXPECT_EQ(posted[0].notification.body, "Gegner zog");
    EXPECT_TRUE(posted[0].followed);
    // `notify` has answered; the thread still waits for the user.
    EXPECT_EQ(fake.notifications.waiting(), 1u);
    EXPECT_EQ(offene_meldungen.load(), 1u);

    fake.notifications.answer(1, mv::NotificationResponse::Clicked);
    ASSERT_TRUE(nudged());
    EXPECT_TRUE(window("main").visible);
    EXPECT_TRUE(window("main").focused);
    EXPECT_EQ(wartend().klicks.nehmen(), std::vector<std::string>{"/partie/9"});
    EXPECT_TRUE(fake.notifications.wait_until_waiting(0));
}

TEST_F(NotifyTest, ADismissalQueuesNothing) {
    EXPECT_EQ(true, melden(*app, "Zug", "Text", std::nullopt));
    fake.notifications.answer(1, mv::NotificationResponse::Dismissed);
    ASSERT_TRUE(fake.notifications.wait_until_waiting(0));
    ASSERT_TRUE(threads_left(0));
    fake.application.drain();
    EXPECT_TRUE(wartend().klicks.nehmen().empty());
    EXPECT_TRUE(window("main").evaluated.empty());
}

TEST_F(NotifyTest, ARefusedPostingAnswersFalse) {
    fake.notifications.set_refusing(true);
    EXPECT_EQ(false, melden(*app, "Zug", "Text", std::string("/partie/1")));
    ASSERT_TRUE(threads_left(0));
    EXPECT_EQ(fake.notifications.waiting(), 0u);
}

TEST_F(NotifyTest, APostingStillUndecidedWhenItsTimeRunsOutIsAnsweredTrueAndALaterFailureIsLost) {
    fake.notifications.hold_postings();
    Answers answers;
    notify(*app, "Zug", "Text", std::string("/partie/1"), answers.sink());
    // The server never takes the posting: the answer still comes, once the
    // second and a half has run out, and not before.
    EXPECT_TRUE(answers.wait_for(1, std::chrono::milliseconds(1000)).empty()) << "answered before the wait ran out";
    EXPECT_EQ(answers.wait_for(1, std::chrono::seconds(10)), std::vector<mv::Json>{true});
    EXPECT_EQ(offene_meldungen.load(), 1u) << "the thread goes on";
    ASSERT_TRUE(fake.notifications.wait_until_held(1));
    fake.notifications.release(false);
    ASSERT_TRUE(threads_left(0));
    EXPECT_EQ(answers.count(), 1u) << "the page is answered once";
    EXPECT_TRUE(wartend().klicks.nehmen().empty());
}

TEST_F(NotifyTest, NoCallWaitsOnTheWindowsThreadHoweverManyPostingsTheServerLeavesOpen) {
    fake.notifications.hold_postings();
    Answers answers;
    for (int i = 0; i < 100; ++i)
        notify(*app, "n" + std::to_string(i), "t", std::string("/w"), answers.sink());
    // Nothing the server left open can have been answered while the calls
    // ran: only notifications that found no room at all.
    for (const auto& given : answers.wait_for(0)) EXPECT_EQ(given, mv::Json(false));
    EXPECT_EQ(offene_meldungen.load(), 32u);
    const auto given = answers.wait_for(100);
    ASSERT_EQ(given.size(), 100u);
    // Followed ones are answered as after a wait that ran out; the others
    // were not taken in time, or found no room, and were not shown.
    EXPECT_EQ(std::count(given.begin(), given.end(), mv::Json(true)), 32);
    EXPECT_EQ(std::count(given.begin(), given.end(), mv::Json(false)), 68);
}

TEST_F(NotifyTest, BeyondThirtyTwoWaitingANotificationIsPostedWithoutFollowingIt) {
    for (int i = 0; i < 32; ++i) ASSERT_EQ(true, melden(*app, "n" + std::to_string(i), "t", std::string("/w")));
    ASSERT_TRUE(fake.notifications.wait_until_waiting(32));
    EXPECT_EQ(true, melden(*app, "over", "t", std::string("/over")));
    auto posted = fake.notifications.posted();
    ASSERT_EQ(posted.size(), 33u);
    EXPECT_FALSE(posted[32].followed);
    EXPECT_EQ(offene_meldungen.load(), 32u);
    EXPECT_EQ(fake.notifications.waiting(), 32u);
    // Above the limit the answer is whether it was taken in time.
    fake.notifications.set_refusing(true);
    EXPECT_EQ(false, melden(*app, "refused", "t", std::nullopt));
    fake.notifications.set_refusing(false);
    fake.notifications.hold_postings();
    EXPECT_EQ(false, melden(*app, "late", "t", std::nullopt));
    fake.notifications.release(true);

    // Once one of the 32 is answered, the next one is followed again.
    fake.notifications.answer(1, mv::NotificationResponse::Clicked);
    ASSERT_TRUE(nudged());
    ASSERT_TRUE(threads_left(31));
    EXPECT_EQ(true, melden(*app, "again", "t", std::string("/again")));
    EXPECT_TRUE(fake.notifications.posted().back().followed);
    EXPECT_EQ(wartend().klicks.nehmen(), std::vector<std::string>{"/w"});
}

TEST_F(NotifyTest, WithoutAThreadTheNotificationIsNotShownAndTheAnswerSaysSo) {
    faden_starter_setzen([](mv::Task) { return false; });
    EXPECT_EQ(false, melden(*app, "Zug", "Text", std::string("/partie/1")));
    EXPECT_TRUE(fake.notifications.posted().empty());
    EXPECT_EQ(offene_meldungen.load(), 0u);
}

TEST_F(NotifyTest, AClickWithoutAMainWindowStaysQueuedForTheNextMainPage) {
    EXPECT_EQ(true, melden(*app, "Zug", "Text", std::string("/partie/3")));
    (void)app->window("main")->close();
    fake.application.drain();
    ASSERT_FALSE(app->window("main"));
    fake.notifications.answer(1, mv::NotificationResponse::Clicked);
    ASSERT_TRUE(threads_left(0));
    fake.application.drain();
    EXPECT_FALSE(app->window("main")) << "a click builds no window";
    EXPECT_EQ(wartend().klicks.nehmen(), std::vector<std::string>{"/partie/3"});
}

TEST_F(NotifyTest, TheCommandDefaultsTheTargetAndAnswersThePostingsOutcome) {
    ASSERT_EQ(befehl_finden("notify")->klasse, Klasse::Sofort);
    Answers answers;
    answers.call(*app, std::nullopt);
    ASSERT_EQ(answers.wait_for(1), std::vector<mv::Json>{true});
    fake.notifications.set_refusing(true);
    answers.call(*app, std::nullopt);
    EXPECT_EQ(answers.wait_for(2), (std::vector<mv::Json>{true, false}));
    fake.notifications.answer(1, mv::NotificationResponse::Clicked);
    ASSERT_TRUE(threads_left(0));
    EXPECT_EQ(wartend().klicks.nehmen(), std::vector<std::string>{"/"});
}

}  // namespace
}  // namespace morvane::test
