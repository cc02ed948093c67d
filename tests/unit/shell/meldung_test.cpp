#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "bridge/wartend.hpp"
#include "main/befehle.hpp"
#include "meldung/meldung.hpp"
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

// A clock that stands still until a test moves it, and a wait that only
// moves it on and notes how long `notify` asked to wait.
namespace uhr {
std::atomic<std::int64_t> jetzt_ns{0};
std::mutex mutex;
std::vector<std::chrono::nanoseconds> waits;

std::chrono::steady_clock::time_point jetzt() {
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(jetzt_ns.load()));
}
void weiter(std::chrono::nanoseconds d) { jetzt_ns += d.count(); }
void warten(std::chrono::nanoseconds frist) {
    {
        std::lock_guard lock(mutex);
        waits.push_back(frist);
    }
    weiter(frist);
}
std::vector<std::chrono::nanoseconds> gewartet() {
    std::lock_guard lock(mutex);
    return waits;
}
// The clock, and unless `echt_warten` the wait as well: a test whose
// reports come at once waits for them for real.
void einsetzen(bool echt_warten = false) {
    std::lock_guard lock(mutex);
    waits.clear();
    meldeuhr_setzen({jetzt, echt_warten ? nullptr : warten});
}
}  // namespace uhr

// The fake server, which once `stumm` is set lets a posting without a
// thread of its own run out of time: the post takes the whole time limit on
// the test's clock and fails.
class StummBeiDirektem final : public mv::NotificationsPort {
public:
    explicit StummBeiDirektem(mv::NotificationsPort& inner) : inner_(inner) {}
    std::atomic<bool> stumm{false};
    std::atomic<int> direkt{0};

    void set_identity(mv::NotificationIdentity identity) override { inner_.set_identity(std::move(identity)); }
    mv::Result<mv::NotificationResponse> post_and_wait(const mv::Notification& n,
                                                       mv::UniqueFunction<void()> posted) override {
        return inner_.post_and_wait(n, std::move(posted));
    }
    mv::Result<void> post(const mv::Notification& n) override {
        if (!stumm) return inner_.post(n);
        ++direkt;
        uhr::weiter(std::chrono::milliseconds(1500));
        return mv::error("the notification server did not answer in time");
    }

private:
    mv::NotificationsPort& inner_;
};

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
        server_stumm = false;
        ShellTest::SetUp();
        ASSERT_TRUE(einrichten(*app));
    }

    void TearDown() override {
        // Every notification thread must have ended before the application
        // it holds goes away.
        fake.notifications.release(true);
        ASSERT_TRUE(reaches(unbeantwortete_meldungen, 0));
        for (const auto& p : fake.notifications.posted())
            if (p.followed) fake.notifications.answer(p.id, mv::NotificationResponse::Dismissed);
        EXPECT_TRUE(fake.notifications.wait_until_waiting(0));
        EXPECT_TRUE(threads_left(0));
        faden_starter_setzen(nullptr);
        meldeuhr_setzen({});
        server_stumm = false;
        ShellTest::TearDown();
    }

    mv::Platform ports() override {
        mv::Platform p = ShellTest::ports();
        p.notifications = &stumm_bei_direktem;
        return p;
    }
    StummBeiDirektem stumm_bei_direktem{fake.notifications};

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
    EXPECT_TRUE(notify(*app, "Zug", "Gegner zog", std::string("/partie/9")));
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
    EXPECT_TRUE(notify(*app, "Zug", "Text", std::nullopt));
    fake.notifications.answer(1, mv::NotificationResponse::Dismissed);
    ASSERT_TRUE(fake.notifications.wait_until_waiting(0));
    ASSERT_TRUE(threads_left(0));
    fake.application.drain();
    EXPECT_TRUE(wartend().klicks.nehmen().empty());
    EXPECT_TRUE(window("main").evaluated.empty());
}

TEST_F(NotifyTest, ARefusedPostingAnswersFalse) {
    fake.notifications.set_refusing(true);
    EXPECT_FALSE(notify(*app, "Zug", "Text", std::string("/partie/1")));
    ASSERT_TRUE(threads_left(0));
    EXPECT_EQ(fake.notifications.waiting(), 0u);
}

TEST_F(NotifyTest, APostingStillUndecidedAfterTheWaitAnswersTrueAndALaterFailureIsLost) {
    uhr::einsetzen();
    fake.notifications.hold_postings();
    EXPECT_TRUE(notify(*app, "Zug", "Text", std::string("/partie/1")));
    // The main thread waits a second and a half for the report, no longer.
    EXPECT_EQ(uhr::gewartet(), std::vector<std::chrono::nanoseconds>{std::chrono::milliseconds(1500)});
    EXPECT_EQ(offene_meldungen.load(), 1u) << "the thread goes on";
    ASSERT_TRUE(fake.notifications.wait_until_held(1));
    fake.notifications.release(false);
    ASSERT_TRUE(threads_left(0));
    EXPECT_TRUE(wartend().klicks.nehmen().empty());
}

TEST_F(NotifyTest, AServerThatNeverAnswersBlocksTheWindowOnceHoweverManyNotificationsFollow) {
    uhr::einsetzen();
    fake.notifications.hold_postings();
    std::vector<bool> answers;
    for (int i = 0; i < 100; ++i) {
        answers.push_back(notify(*app, "n" + std::to_string(i), "t", std::string("/w")));
        ASSERT_LE(uhr::gewartet().size(), 1u) << "call " << i << " waited again";
    }
    EXPECT_EQ(uhr::gewartet(), std::vector<std::chrono::nanoseconds>{std::chrono::milliseconds(1500)});
    // Below the limit the answer is the one a wait that ran out gives;
    // above it nothing could be shown, and nothing was posted from the
    // window's thread.
    for (int i = 0; i < 32; ++i) EXPECT_TRUE(answers[static_cast<size_t>(i)]) << i;
    for (int i = 32; i < 100; ++i) EXPECT_FALSE(answers[static_cast<size_t>(i)]) << i;
    EXPECT_EQ(offene_meldungen.load(), 32u);
    EXPECT_EQ(unbeantwortete_meldungen.load(), 32u);
    EXPECT_TRUE(fake.notifications.posted().empty());

    // Failures that come long after the wait (the server's calls timed out)
    // tell nothing new: the next notification does not wait either.
    ASSERT_TRUE(fake.notifications.wait_until_held(32));
    uhr::weiter(std::chrono::seconds(10));
    fake.notifications.release(false);
    ASSERT_TRUE(reaches(unbeantwortete_meldungen, 0));
    ASSERT_TRUE(threads_left(0));
    EXPECT_TRUE(server_stumm.load());
    fake.notifications.hold_postings();
    EXPECT_TRUE(notify(*app, "late", "t", std::string("/w")));
    EXPECT_EQ(uhr::gewartet().size(), 1u);

    // The server answers that one at once: it answers again, and the next
    // notification waits for its report as before.
    ASSERT_TRUE(fake.notifications.wait_until_held(1));
    fake.notifications.release(true);
    ASSERT_TRUE(reaches(unbeantwortete_meldungen, 0));
    EXPECT_FALSE(server_stumm.load());
    meldeuhr_setzen({});
    fake.notifications.set_refusing(true);
    EXPECT_FALSE(notify(*app, "again", "t", std::string("/w"))) << "the refusal was waited for";
}

TEST_F(NotifyTest, AboveTheLimitAPostingThatRanOutOfTimeIsNotTriedAgainFromTheWindow) {
    uhr::einsetzen(/*echt_warten=*/true);
    for (int i = 0; i < 32; ++i) ASSERT_TRUE(notify(*app, "n", "t", std::string("/w")));
    ASSERT_TRUE(fake.notifications.wait_until_waiting(32));
    stumm_bei_direktem.stumm = true;
    EXPECT_FALSE(notify(*app, "over", "t", std::nullopt));
    EXPECT_EQ(stumm_bei_direktem.direkt.load(), 1);
    EXPECT_TRUE(server_stumm.load());
    EXPECT_FALSE(notify(*app, "over", "t", std::nullopt));
    EXPECT_EQ(stumm_bei_direktem.direkt.load(), 1) << "the window's thread did not post again";
}

TEST_F(NotifyTest, BeyondThirtyTwoWaitingANotificationIsPostedAtOnceWithoutFollowingIt) {
    for (int i = 0; i < 32; ++i) ASSERT_TRUE(notify(*app, "n" + std::to_string(i), "t", std::string("/w")));
    ASSERT_TRUE(fake.notifications.wait_until_waiting(32));
    EXPECT_TRUE(notify(*app, "over", "t", std::string("/over")));
    auto posted = fake.notifications.posted();
    ASSERT_EQ(posted.size(), 33u);
    EXPECT_FALSE(posted[32].followed);
    EXPECT_EQ(offene_meldungen.load(), 32u);
    EXPECT_EQ(fake.notifications.waiting(), 32u);
    // Above the limit the answer is whether it could be posted.
    fake.notifications.set_refusing(true);
    EXPECT_FALSE(notify(*app, "over", "t", std::nullopt));
    fake.notifications.set_refusing(false);

    // Once one of the 32 is answered, the next one is followed again.
    fake.notifications.answer(1, mv::NotificationResponse::Clicked);
    ASSERT_TRUE(nudged());
    ASSERT_TRUE(threads_left(31));
    EXPECT_TRUE(notify(*app, "again", "t", std::string("/again")));
    EXPECT_TRUE(fake.notifications.posted().back().followed);
    EXPECT_EQ(wartend().klicks.nehmen(), std::vector<std::string>{"/w"});
}

TEST_F(NotifyTest, WithoutAThreadTheNotificationIsShownUnfollowedAndNothingEnds) {
    faden_starter_setzen([](mv::Task) { return false; });
    EXPECT_TRUE(notify(*app, "Zug", "Text", std::string("/partie/1")));
    auto posted = fake.notifications.posted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_FALSE(posted[0].followed);
    EXPECT_EQ(offene_meldungen.load(), 0u);
}

TEST_F(NotifyTest, AClickWithoutAMainWindowStaysQueuedForTheNextMainPage) {
    EXPECT_TRUE(notify(*app, "Zug", "Text", std::string("/partie/3")));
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
    for (bool refusing : {false, true}) {
        fake.notifications.set_refusing(refusing);
        std::optional<mv::Json> answered;
        mv::CommandRequest request{"notify",
                                   {{"title", "Zug"}, {"text", "Text"}, {"target", nullptr}},
                                   "main",
                                   "main",
                                   mv::Responder([&](mv::Outcome outcome, mv::Json value) {
                                       if (outcome == mv::Outcome::Resolved) answered = std::move(value);
                                   })};
        ASSERT_TRUE(befehl_verteilen(*app, request));
        ASSERT_TRUE(answered) << "answered before the dispatcher returned";
        EXPECT_EQ(*answered, mv::Json(!refusing));
    }
    fake.notifications.answer(1, mv::NotificationResponse::Clicked);
    ASSERT_TRUE(threads_left(0));
    EXPECT_EQ(wartend().klicks.nehmen(), std::vector<std::string>{"/"});
}

}  // namespace
}  // namespace morvane::test
