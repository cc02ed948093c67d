// Sign-in: the callback and authorization-URL tests, incoming links, the
// system session's cell, the sign-in window and the two commands, on the
// in-memory platform.

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "anmeldung/sitzung.hpp"
#include "bridge/anmelden.hpp"
#include "bridge/wartend.hpp"
#include "fenster/anmeldefenster.hpp"
#include "mv/build_settings.hpp"
#include "shell_fixture.hpp"

namespace morvane::test {
namespace {

// An authorization URL with the desktop client id on the expected base, so ist_anmelde_url accepts
// it; the trailing state parameter shows that extra query pairs do not matter. The callback below
// is an exact callback link with a query, which ist_ruecksprung accepts.
const std::string auth_url = "https://app.morvanechess.de/oauth/auth?client_id=morvane-desktop&state=s";
const std::string callback = "morvane://oauth/callback?code=x";

// The cases show the rule on raw text: the callback text must match exactly, and may then end or
// go on only with '?' or '#'. A longer last segment, an extra path segment, a cut-off path, an
// upper-case scheme or the empty string are refused.
TEST(Anmeldung, CallbackTest) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"morvane://oauth/callback", true},
        {"morvane://oauth/callback?code=x", true},
        {"morvane://oauth/callback#frag", true},
        {"morvane://oauth/callback?", true},
        {"morvane://oauth/callbacks", false},
        {"morvane://oauth/callback/x", false},
        {"morvane://oauth/callbac", false},
        {"MORVANE://oauth/callback", false},
        {"morvane://oauth/logout", false},
        {"", false},
    };
    // Streaming the text into the expectation names the failing case in the output.
    for (const auto& [text, expected] : cases) EXPECT_EQ(ist_ruecksprung(text), expected) << text;
}

// By these cases, scheme and host are compared without regard to case, and port 443 counts as the
// default while any other port fails. User info is tolerated, and percent escapes in client_id are
// decoded. One matching client_id among several is enough, empty pairs are skipped and a fragment
// is ignored. The key's case matters, and a key without a value fails. After dot segments are
// resolved the path must be exactly /oauth/auth, so a trailing slash fails. Plain http fails, and
// the host must equal the base host rather than merely start with it.
TEST(Anmeldung, AuthorizationUrlTest) {
    const std::string base = "https://app.morvanechess.de";
    const std::vector<std::pair<std::string, bool>> cases = {
        {"https://app.morvanechess.de/oauth/auth?client_id=morvane-desktop", true},
        {"https://app.morvanechess.de:443/oauth/auth?client_id=morvane-desktop", true},
        {"https://app.morvanechess.de:8443/oauth/auth?client_id=morvane-desktop", false},
        {"https://APP.MorvaneChess.DE/oauth/auth?client_id=morvane-desktop", true},
        {"HTTPS://app.morvanechess.de/oauth/auth?client_id=morvane-desktop", true},
        {"https://user:pw@app.morvanechess.de/oauth/auth?client_id=morvane-desktop", true},
        {"https://app.morvanechess.de/oauth/auth?client_id=morvane%2Ddesktop", true},
        {"https://app.morvanechess.de/oauth/auth?a=1&&client_id=morvane-desktop&client_id=other", true},
        {"https://app.morvanechess.de/oauth/auth?client_id=other&client_id=morvane-desktop", true},
        {"https://app.morvanechess.de/oauth/auth?client_id=morvane-desktop#frag", true},
        {"https://app.morvanechess.de/oauth/auth?CLIENT_ID=morvane-desktop", false},
        {"https://app.morvanechess.de/oauth/auth?client_id=morvane+desktop", false},
        {"https://app.morvanechess.de/oauth/auth?client_id", false},
        {"https://app.morvanechess.de/oauth/auth", false},
        {"https://app.morvanechess.de/oauth/auth/?client_id=morvane-desktop", false},
        {"https://app.morvanechess.de/OAUTH/auth?client_id=morvane-desktop", false},
        {"https://app.morvanechess.de/oauth/./auth?client_id=morvane-desktop", true},
        {"http://app.morvanechess.de/oauth/auth?client_id=morvane-desktop", false},
        {"https://evil.example/oauth/auth?client_id=morvane-desktop", false},
        {"https://app.morvanechess.de.evil.example/oauth/auth?client_id=morvane-desktop", false},
    };
    for (const auto& [text, expected] : cases) {
        auto url = mv::url::parse(text);
        // Every case must parse, because the check takes a parsed URL; a parse failure here is a
        // broken case, not a refusal.
        ASSERT_TRUE(url) << text;
        EXPECT_EQ(ist_anmelde_url(*url, base, "morvane-desktop"), expected) << text;
    }
}

// Three outcomes. Liefern applies to anything that begins with the callback text, even
// callbackfoo, and to same-origin pages outside "/oauth/"; bare "/oauth" counts as outside, so the
// slash is part of the prefix. Erlauben applies to pages under "/oauth/" and to about:blank.
// Verweigern applies to other ports, http, foreign hosts, other app-scheme links such as logout,
// and other schemes.
TEST(Anmeldung, SignInWindowNavigationRule) {
    const std::string base = "https://app.morvanechess.de";
    using enum Anmeldeschritt;
    const std::vector<std::pair<std::string, Anmeldeschritt>> cases = {
        {"morvane://oauth/callback?code=x", Liefern},
        {"morvane://oauth/callbackfoo", Liefern},
        {"https://app.morvanechess.de/oauth/auth?client_id=x", Erlauben},
        {"https://app.morvanechess.de/oauth/login", Erlauben},
        {"https://app.morvanechess.de/oauth", Liefern},
        {"https://app.morvanechess.de/registrieren", Liefern},
        {"https://app.morvanechess.de:8443/oauth/auth", Verweigern},
        {"http://app.morvanechess.de/oauth/auth", Verweigern},
        {"about:blank", Erlauben},
        {"https://evil.example/oauth/auth", Verweigern},
        {"morvane://oauth/logout", Verweigern},
        {"morvane-asset://localhost/", Verweigern},
    };
    for (const auto& [text, expected] : cases) {
        auto url = mv::url::parse(text);
        ASSERT_TRUE(url) << text;
        EXPECT_EQ(anmeldeschritt(*url, base), expected) << text;
    }
}

// Wires the sign-in bindings into the in-memory app before it starts, so every test runs on the
// same handlers.
class AnmeldungTest : public ShellTest {
protected:
    void SetUp() override {
        Anbindungen a;
        // The bindings are assigned before start, so the app is never running without them.
        a.sitzung_abbrechen = sitzung_abbrechen;
        a.deep_link_empfangen = deep_link_empfangen;
        a.deep_link_ereignis = deep_link_ereignis;
        // linkannahme() supplies the link-accepting handler that open_urls goes through, including
        // the length and room checks tested below.
        a.links_annehmen = linkannahme();
        start(std::move(a));
        // einrichten must succeed, otherwise each test below would run on a half-built shell.
        ASSERT_TRUE(einrichten(*app));
        // Clears the scripts that setup evaluated in the main window, so pings() reports only what
        // a test itself causes.
        window("main").evaluated.clear();
    }
    void TearDown() override {
        // The cell belongs to the test thread and outlives the test.
        (void)sitzung_abbrechen();
        ShellTest::TearDown();
    }

    // open_auth on a worker thread, as the dispatcher runs it.
    std::future<AnmeldeAntwortWert> open_auth_async(std::string url, std::optional<std::string> via) {
        // launch::async forces a real thread, because open_auth blocks until its answer, and that
        // answer needs tasks run on the fake main loop. url and via are captured by copy, so the
        // thread never refers to the caller's arguments.
        return std::async(std::launch::async,
                          [this, url, via] { return open_auth(*app, "main", url, via); });
    }
    // Drives the main loop until the future is ready, because the answer is only produced by
    // posted tasks. If that fails, it records a failure and then tries up to three times to end
    // every kind of sign-in, draining with a bound of 1000 after each attempt.
    AnmeldeAntwortWert warten(std::future<AnmeldeAntwortWert>& f) {
        // A zero wait_for polls the future without blocking the main loop that must produce the
        // answer.
        auto ready = [&] { return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
        if (fake.application.drain_until(ready)) return f.get();
        ADD_FAILURE() << "open_auth gave no answer";
        // Ends what still waits, so that its thread finishes and the test
        // fails rather than hangs.
        for (int attempt = 0; attempt < 3; ++attempt) {
            // Destroys the window only when it exists, since destroying a missing label is not
            // needed.
            if (fake.windows.find("anmeldung")) (void)fake.windows.destroy("anmeldung");
            (void)anmeldefenster_beenden(*app);
            (void)sitzung_abbrechen();
            if (fake.application.drain_until(ready, 1000)) return f.get();
        }
        // Still waiting: the thread is left behind rather than waited for.
        new std::future<AnmeldeAntwortWert>(std::move(f));
        // An error text and a null value make any further expectation on the result fail as well.
        return {"no answer", nullptr};
    }
    // Takes and clears the scripts evaluated in the main window, so each call sees only what
    // happened since the last one.
    std::vector<std::string> pings() {
        auto evaluated = window("main").evaluated;
        window("main").evaluated.clear();
        return evaluated;
    }
    Wartend& wartend() { return app->state<Wartend>(); }
};

// The exact script the shell evaluates in the main window to nudge the page. The guard makes it do
// nothing when the page has not defined the hook.
const std::string auth_ping = "window.__mvShellPing && window.__mvShellPing('auth')";

// Wraps a payload in the shared const form that deep_link_ereignis takes; sharing lets a test
// watch use_count.
mv::SharedJson geteilt(mv::Json payload) { return std::make_shared<const mv::Json>(std::move(payload)); }

// Parses a JSON literal and hands it over as one event.
void ereignis(mv::App& app, const char* payload) { deep_link_ereignis(app, geteilt(mv::Json::parse(payload))); }

TEST_F(AnmeldungTest, IncomingLinksFollowTheirRules) {
    // Within one hand-over the same link is queued once, and the page is
    // nudged once for all of it; each further hand-over nudges again.
    ereignis(*app, R"(["morvane://oauth/callback?code=1", "morvane://oauth/callback?code=1"])");
    // Two identical links in one event give one nudge and one queued copy.
    EXPECT_EQ(pings(), std::vector<std::string>{auth_ping});
    // This is the single-link path. The link is already queued, so it is not queued again, but
    // this new hand-over still nudges.
    deep_link_empfangen(*app, "morvane://oauth/callback?code=1");
    EXPECT_EQ(pings(), std::vector<std::string>{auth_ping}) << "queued already, but nudged again";
    // Only one copy exists across both hand-overs.
    EXPECT_EQ(wartend().rueckspruenge.nehmen(), std::vector<std::string>{"morvane://oauth/callback?code=1"});

    // Sign-out links bring the main window forward and queue nothing.
    window("main").visible = false;
    ereignis(*app, R"(["morvane://oauth/logout?x=1"])");
    EXPECT_TRUE(window("main").visible);
    // Near misses are neither logout nor callback: nothing is queued and no nudge is sent, so only
    // exact matches count.
    ereignis(*app, R"(["morvane://oauth/logoutfoo", "morvane://oauth/callbacks"])");
    EXPECT_TRUE(pings().empty());
    EXPECT_TRUE(wartend().rueckspruenge.nehmen().empty());

    // A payload that is not an array of valid URL strings is ignored whole.
    const std::string too_long = "morvane://oauth/callback?a=" + std::string(link_grenze, 'x');
    // Each bad payload starts with a valid link where it has one, to show that the whole payload
    // is dropped and not just the bad entry. The cases are a string that is no URL, a number, an
    // object, a bare string, an empty array, an over-long link and JSON null.
    for (const mv::Json& bad : {mv::Json::parse(R"(["morvane://oauth/callback?a", "no url"])"),
                                mv::Json::parse(R"(["morvane://oauth/callback?a", 5])"),
                                mv::Json::parse(R"({"a": "morvane://oauth/callback?a"})"), mv::Json("x"),
                                mv::Json::array(), mv::Json{"morvane://oauth/callback?a", too_long}, mv::Json()}) {
        deep_link_ereignis(*app, geteilt(bad));
        // Checking may go on in later turns, as the slice tests show, so the queue is only read
        // after all posted work has run.
        fake.application.drain();
        // The dump is cut to 80 characters to keep the failure message short.
        EXPECT_TRUE(wartend().rueckspruenge.nehmen().empty()) << bad.dump().substr(0, 80);
    }
    // A null payload pointer is ignored as well and sends no nudge.
    deep_link_ereignis(*app, nullptr);
    EXPECT_TRUE(pings().empty());

    // Links travel as their serialisation, not as the raw text.
    ereignis(*app, R"(["MORVANE://oauth/callback?code=2"])");
    EXPECT_EQ(wartend().rueckspruenge.nehmen(), std::vector<std::string>{"morvane://oauth/callback?code=2"});
}

TEST_F(AnmeldungTest, LargeHandOversGoOnInSlicesInOrderAndAreNudgedOnceWhenAllIsQueued) {
    // Each link gets its own tag and index, so duplicate removal never merges them and order can
    // be checked.
    auto links = [](const std::string& tag, std::size_t n) {
        std::vector<std::string> out;
        for (std::size_t i = 0; i < n; ++i) out.push_back("morvane://oauth/callback?code=" + tag + std::to_string(i));
        return out;
    };
    // Three full slices plus seven links, so the hand-over needs a fourth, partial slice.
    const std::size_t n = 3 * links_je_durchgang + 7;
    const auto first = links("a", n);
    const auto second = links("b", 2);
    // Hidden, so the test can see that the main window comes forward only once everything is
    // queued.
    window("main").visible = false;
    // The hand-over's payload is kept as it came, not copied, and let go
    // once all of it is handed on.
    const auto payload = geteilt(mv::Json(first));
    deep_link_ereignis(*app, payload);
    // The second hand-over arrives while the first still has slices left, so it must queue behind
    // them.
    deep_link_ereignis(*app, geteilt(mv::Json(second)));
    // Only what the first turn handled is queued so far.
    std::vector<std::string> queued = wartend().rueckspruenge.nehmen();
    EXPECT_LT(queued.size(), n) << "one turn of the main loop does not take it all";
    // A use_count above one shows the shell still holds this very payload object.
    EXPECT_GT(payload.use_count(), 1);
    EXPECT_TRUE(pings().empty()) << "no nudge before the hand-over is queued";
    EXPECT_FALSE(window("main").visible);

    // The rest comes turn by turn, the second hand-over after the first,
    // each nudged once when all of it is queued.
    fake.application.drain();
    auto rest = wartend().rueckspruenge.nehmen();
    queued.insert(queued.end(), rest.begin(), rest.end());
    std::vector<std::string> all = first;
    all.insert(all.end(), second.begin(), second.end());
    // The order is kept across slices and across hand-overs.
    EXPECT_EQ(queued, all);
    // One nudge per hand-over, not one per slice.
    EXPECT_EQ(pings(), (std::vector<std::string>{auth_ping, auth_ping}));
    EXPECT_TRUE(window("main").visible);
    // The shell's last reference may be dropped in a later task, so the test drains until only the
    // test's own reference is left.
    ASSERT_TRUE(fake.application.drain_until([&] { return payload.use_count() == 1; }));

    // One bad link at the very end: nothing of that hand-over is queued,
    // although its first slices were checked turns before.
    auto bad = links("c", n);
    // A link with a space, which the check rejects, is placed last, after n valid ones.
    bad.push_back("morvane://a b/");
    deep_link_ereignis(*app, geteilt(mv::Json(bad)));
    // Checking of all slices finishes before anything is handed on, so the bad last link stops the
    // whole hand-over.
    fake.application.drain();
    EXPECT_TRUE(wartend().rueckspruenge.nehmen().empty());
    EXPECT_TRUE(pings().empty());
}

TEST_F(AnmeldungTest, EachTurnChecksOrHandsOnOneSliceOfALargeHandOver) {
    // Each link is checked once and handed on once, and a turn of the main
    // loop does at most one slice of that work, checking and handing on
    // alike: the hand-over takes two turns per slice of links.
    const std::size_t slices = 4;
    std::vector<std::string> links;
    for (std::size_t i = 0; i < slices * links_je_durchgang; ++i)
        links.push_back("morvane://oauth/callback?code=t" + std::to_string(i));
    deep_link_ereignis(*app, geteilt(mv::Json(links)));
    // The first slice is done inside deep_link_ereignis itself, so it counts as the first turn.
    std::size_t turns = 1;  // the first slice goes at once
    std::size_t queued = wartend().rueckspruenge.nehmen().size();
    // run_one runs one posted task and reports whether there was one, so every task is counted as
    // a turn.
    while (fake.application.run_one()) {
        ++turns;
        queued += wartend().rueckspruenge.nehmen().size();
    }
    EXPECT_EQ(queued, links.size());
    // With four slices there are at least eight turns: each slice is checked in one turn and
    // handed on in another.
    EXPECT_GE(turns, 2 * slices);
}

TEST_F(AnmeldungTest, HandOversAreRefusedWhenALinkIsTooLongOrTheirRoomIsFullUntilItIsGivenBack) {
    // Links of the longest length taken, each one different.
    auto links = [](const std::string& tag, std::size_t n) {
        std::vector<std::string> out;
        for (std::size_t i = 0; i < n; ++i) {
            // Tag and index keep the links different, and resize pads each one with x to exactly
            // link_grenze, the longest length accepted.
            std::string link = "morvane://oauth/callback?code=" + tag + std::to_string(i) + "&pad=";
            link.resize(link_grenze, 'x');
            out.push_back(std::move(link));
        }
        return out;
    };
    // Integer division, so je_mib links of link_grenze characters make at most one MiB of text.
    const std::size_t je_mib = 1024 * 1024 / link_grenze;
    auto one_too_long = links("long", 2);
    // The second link is one character over the limit, so the whole call is refused with
    // LinkTooLong.
    one_too_long[1] += "x";
    EXPECT_EQ(fake.application.open_urls(one_too_long), mv::LinkRefusal::LinkTooLong);
    fake.application.drain();
    // The valid first link is not queued either.
    EXPECT_TRUE(wartend().rueckspruenge.nehmen().empty());

    // 40 MiB wait; 25 MiB more would overfill the room, a small one fits.
    ASSERT_EQ(fake.application.open_urls(links("a", 40 * je_mib)), std::nullopt);
    // 25 MiB more are refused with TooManyWaiting, yet a single small link still fits. So the room
    // holds 40 MiB plus a small link but not 65 MiB.
    EXPECT_EQ(fake.application.open_urls(links("b", 25 * je_mib)), mv::LinkRefusal::TooManyWaiting);
    EXPECT_EQ(fake.application.open_urls({"morvane://oauth/callback?code=small"}), std::nullopt);
    fake.application.drain();
    // The count is the first batch plus the small link; nothing of the refused batch shows up.
    EXPECT_EQ(wartend().rueckspruenge.nehmen().size(), 40 * je_mib + 1) << "the refused ones are not handed on";

    // Handed on, their room is given back: the next 40 MiB are taken.
    ASSERT_EQ(fake.application.open_urls(links("c", 40 * je_mib)), std::nullopt);
    fake.application.drain();
    // The whole second batch arrives.
    EXPECT_EQ(wartend().rueckspruenge.nehmen().size(), 40 * je_mib);
}

TEST_F(AnmeldungTest, CallbacksAnsweredBySignInAreIgnoredUntilEightNewerOnes) {
    // A link that is not a callback is not remembered, and nullopt says so.
    EXPECT_EQ(ruecksprung_merken(*app, "morvane://oauth/callbacks"), std::nullopt);
    // A callback is remembered and returned.
    ASSERT_EQ(ruecksprung_merken(*app, "morvane://oauth/callback?n=0"), "morvane://oauth/callback?n=0");
    // A remembered callback that arrives again is ignored entirely: no nudge and no queue entry.
    deep_link_empfangen(*app, "morvane://oauth/callback?n=0");
    EXPECT_TRUE(pings().empty()) << "ignored entirely";
    EXPECT_TRUE(wartend().rueckspruenge.nehmen().empty());
    // Eight newer callbacks are remembered after n=0.
    for (int i = 1; i <= 8; ++i) (void)ruecksprung_merken(*app, "morvane://oauth/callback?n=" + std::to_string(i));
    deep_link_empfangen(*app, "morvane://oauth/callback?n=0");
    deep_link_empfangen(*app, "morvane://oauth/callback?n=1");
    // Only n=0 is queued: it was pushed out by the eight newer ones, while n=1 is still among
    // those remembered.
    EXPECT_EQ(wartend().rueckspruenge.nehmen(), std::vector<std::string>{"morvane://oauth/callback?n=0"});
}

TEST_F(AnmeldungTest, OpenAuthRefusesWhatIsNoAuthorizationUrl) {
    // Text that does not parse is refused as "invalid url".
    EXPECT_EQ(open_auth(*app, "main", "not a url", std::nullopt).fehler, "invalid url");
    // client_id=x is not the desktop client, so the URL is refused before the way is looked at,
    // even for the window way.
    EXPECT_EQ(open_auth(*app, "main", "https://app.morvanechess.de/oauth/auth?client_id=x", "fenster").fehler,
              "not an auth url");
    // A refusal opens neither a browser nor a window.
    EXPECT_TRUE(fake.desktop.opened_urls.empty());
    EXPECT_EQ(fake.windows.find("anmeldung"), nullptr);
}

TEST_F(AnmeldungTest, SystemSessionEndsOnTheCallbackLinkWhichGoesNowhereElse) {
    auto answer = open_auth_async(auth_url, "system");
    // Waits until the system browser has been asked to open the URL, so the session is running.
    ASSERT_TRUE(fake.application.drain_until([&] { return !fake.desktop.opened_urls.empty(); }));
    EXPECT_EQ(fake.desktop.opened_urls, std::vector<std::string>{auth_url});
    // Hidden, so the test can see that the answer brings the main window forward.
    window("main").visible = false;
    // A sign-out link meanwhile is not the session's.
    fake.application.open_urls({"morvane://oauth/logout"});
    EXPECT_TRUE(laufende_sitzungsnummer());
    // The callback ends the session with the link as its value.
    fake.application.open_urls({callback});
    auto result = warten(answer);
    EXPECT_EQ(result.fehler, std::nullopt);
    EXPECT_EQ(result.wert, callback);
    EXPECT_TRUE(window("main").visible) << "the main window comes forward before the answer";
    EXPECT_FALSE(laufende_sitzungsnummer());
    // The session took the link, so it is not queued for the page.
    EXPECT_TRUE(wartend().rueckspruenge.nehmen().empty()) << "the session took the link";
    // The same link arriving once more is the answered one: ignored.
    fake.application.open_urls({callback});
    EXPECT_TRUE(wartend().rueckspruenge.nehmen().empty());
}

TEST_F(AnmeldungTest, ACallbackTheSessionTakesIsKnownBeforeTheNextLinkOfTheSameHandOver) {
    auto answer = open_auth_async(auth_url, "system");
    ASSERT_TRUE(fake.application.drain_until([&] { return laufende_sitzungsnummer().has_value(); }));
    // Both copies come in one hand-over. The first ends the session and is remembered before the
    // second is looked at, so the second is ignored.
    fake.application.open_urls({callback, callback});
    // The second copy is neither queued nor nudged.
    EXPECT_TRUE(wartend().rueckspruenge.nehmen().empty()) << "the second copy is the answered one";
    EXPECT_TRUE(pings().empty());
    EXPECT_EQ(warten(answer).wert, callback);
}

TEST_F(AnmeldungTest, SystemSessionOnANonCallbackLinkAnswersRedirect) {
    // With no way given, the system browser is used, as the running session number shows.
    auto answer = open_auth_async(auth_url, std::nullopt);
    ASSERT_TRUE(fake.application.drain_until([&] { return laufende_sitzungsnummer().has_value(); }));
    // An app-scheme link that only begins with the callback text ends the session with "redirect".
    fake.application.open_urls({"morvane://oauth/callbackfoo"});
    EXPECT_EQ(warten(answer).fehler, "redirect");
}

TEST_F(AnmeldungTest, SystemSessionThatCannotStartAnswersAuthSessionAndUsesNoNumber) {
    auto before = laufende_sitzungsnummer();
    ASSERT_FALSE(before);
    // The system browser fails to open, so the session cannot start.
    fake.desktop.open_url_fails = true;
    auto answer = open_auth_async(auth_url, "system");
    // The failure answers "auth session".
    EXPECT_EQ(warten(answer).fehler, "auth session");
    // Nothing stays in the cell, so there is nothing to cancel.
    EXPECT_FALSE(sitzung_abbrechen()) << "nothing stays in the cell";
    fake.desktop.open_url_fails = false;

    // A start that fails before the browser (no such window) uses no number:
    // the two good starts around it are numbered one apart.
    auto first = open_auth_async(auth_url, "system");
    ASSERT_TRUE(fake.application.drain_until([&] { return laufende_sitzungsnummer().has_value(); }));
    // Keeps the number of this good start, to compare with the next one.
    const auto n = *laufende_sitzungsnummer();
    // Cancelling answers the waiting open_auth with a null value and no error.
    ASSERT_TRUE(sitzung_abbrechen());
    EXPECT_EQ(warten(first).wert, nullptr);
    // sitzung_starten reports through a one-shot sender; the receiver blocks until it is sent.
    auto [sender, receiver] = mv::oneshot::channel<SitzungsErgebnis>();
    // An unknown window label fails at once, before any number is taken.
    sitzung_starten(*app, auth_url, "morvane", "no-such-window", std::move(sender));
    EXPECT_EQ(receiver.wait(), (SitzungsErgebnis{SitzungsErgebnis::Art::Fehlgeschlagen, {}}));
    auto [s2, r2] = mv::oneshot::channel<SitzungsErgebnis>();
    sitzung_starten(*app, auth_url, "morvane", "main", std::move(s2));
    // The next good start is numbered one above n, so the failed start in between used no number.
    EXPECT_EQ(laufende_sitzungsnummer(), n + 1);
}

TEST_F(AnmeldungTest, SecondStartCancelsTheFirstAndALateCompletionLeavesTheNewer) {
    auto [s1, r1] = mv::oneshot::channel<SitzungsErgebnis>();
    sitzung_starten(*app, auth_url, "morvane", "main", std::move(s1));
    const auto first = laufende_sitzungsnummer();
    ASSERT_TRUE(first);
    // Keeps the running session's completion handler so it can be called after that session is
    // replaced.
    auto first_done = laufender_abschluss();

    auto [s2, r2] = mv::oneshot::channel<SitzungsErgebnis>();
    // Starting again cancels the first session.
    sitzung_starten(*app, auth_url, "morvane", "main", std::move(s2));
    // The first receiver gets Abgebrochen.
    EXPECT_EQ(r1.wait(), (SitzungsErgebnis{SitzungsErgebnis::Art::Abgebrochen, {}}));
    // The newer session takes the next number.
    ASSERT_EQ(laufende_sitzungsnummer(), *first + 1);

    // The older session's completion arrives late: dropped, and the newer
    // session stays in the cell.
    first_done(callback);
    EXPECT_EQ(laufende_sitzungsnummer(), *first + 1);

    // Cancelling delivers once; a completion after it is dropped and the
    // empty cell stays empty.
    auto second_done = laufender_abschluss();
    // Cancelling empties the cell and delivers Abgebrochen once.
    EXPECT_TRUE(sitzung_abbrechen());
    // Called after the cancel, this completion finds the cell empty and is dropped.
    second_done(callback);
    EXPECT_EQ(r2.wait(), (SitzungsErgebnis{SitzungsErgebnis::Art::Abgebrochen, {}}));
    EXPECT_FALSE(laufende_sitzungsnummer());
    EXPECT_FALSE(sitzung_abbrechen());
    // With no session, ruecksprung_anbieten does not take the link.
    EXPECT_FALSE(ruecksprung_anbieten(callback)) << "no session, so the link goes the ordinary way";
}

TEST_F(AnmeldungTest, SessionStartedOffTheMainThreadFails) {
    auto [sender, receiver] = mv::oneshot::channel<SitzungsErgebnis>();
    // The sender is moved into the thread, and mutable lets it be moved on to sitzung_starten;
    // join ensures the call is done before the wait.
    std::thread([&, s = std::move(sender)]() mutable {
        sitzung_starten(*app, auth_url, "morvane", "main", std::move(s));
    }).join();
    // Off the main thread the start fails and opens nothing.
    EXPECT_EQ(receiver.wait(), (SitzungsErgebnis{SitzungsErgebnis::Art::Fehlgeschlagen, {}}));
    EXPECT_TRUE(fake.desktop.opened_urls.empty());
}

TEST_F(AnmeldungTest, CancelAuthEndsTheSessionAndAnswersWhetherAnythingRan) {
    // cancel_auth runs on a worker, and its result comes back through the main loop, so the test
    // drains until it is ready.
    auto nothing = std::async(std::launch::async, [this] { return cancel_auth(*app); });
    ASSERT_TRUE(fake.application.drain_until([&] { return nothing.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    // Nothing was running, so the result is false.
    EXPECT_FALSE(nothing.get());

    auto answer = open_auth_async(auth_url, "system");
    ASSERT_TRUE(fake.application.drain_until([&] { return laufende_sitzungsnummer().has_value(); }));
    auto cancelled = std::async(std::launch::async, [this] { return cancel_auth(*app); });
    ASSERT_TRUE(fake.application.drain_until([&] { return cancelled.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    // A running session was ended, so the result is true.
    EXPECT_TRUE(cancelled.get());
    auto result = warten(answer);
    EXPECT_EQ(result.fehler, std::nullopt);
    // The ended open_auth answers a null value with no error.
    EXPECT_EQ(result.wert, nullptr);
}

TEST_F(AnmeldungTest, SignInWindowIsAPlainEphemeralChildAndEndsOnTheCallback) {
    auto answer = open_auth_async(auth_url, "fenster");
    // The window is built by a posted task, so the test drains until the label exists.
    ASSERT_TRUE(fake.application.drain_until([&] { return fake.windows.find("anmeldung") != nullptr; }));
    auto& w = window("anmeldung");
    EXPECT_EQ(w.url, auth_url);
    EXPECT_FALSE(w.spec.web_client);
    EXPECT_FALSE(w.spec.menu_bar) << "no application window: no menu bar";
    EXPECT_TRUE(w.spec.init_scripts.empty());
    EXPECT_TRUE(w.spec.ephemeral);
    EXPECT_FALSE(w.spec.native_drag_drop);
    EXPECT_EQ(w.spec.parent, "main");
    EXPECT_EQ(w.spec.width, 480);
    EXPECT_EQ(w.spec.height, 720);
    EXPECT_EQ(w.spec.min_width, 380);
    EXPECT_EQ(w.spec.min_height, 520);
    // The title comes from anmeldefenster_titel, the same source the shell uses.
    EXPECT_EQ(w.title, anmeldefenster_titel(*app));
    EXPECT_TRUE(w.focused);

    auto& events = fake.windows.events();
    // The navigation handler returns whether navigation goes on: pages under "/oauth/" and
    // about:blank may load.
    EXPECT_TRUE(events.on_navigation("anmeldung", "https://app.morvanechess.de/oauth/login"));
    EXPECT_TRUE(events.on_navigation("anmeldung", "about:blank"));
    // A foreign page is blocked, but the window stays open.
    EXPECT_FALSE(events.on_navigation("anmeldung", "https://evil.example/"));
    EXPECT_NE(fake.windows.find("anmeldung"), nullptr) << "a denied foreign page leaves the window open";
    // Drained, to show that nothing posted closes the window after the denial.
    fake.application.drain();
    // The callback is blocked from loading, and its delivery answers open_auth.
    EXPECT_FALSE(events.on_navigation("anmeldung", callback));
    // A second delivery sends nothing more and only closes again.
    EXPECT_FALSE(events.on_navigation("anmeldung", "https://app.morvanechess.de/registrieren"));
    auto result = warten(answer);
    EXPECT_EQ(result.wert, callback);
    EXPECT_EQ(fake.windows.find("anmeldung"), nullptr);
    // The delivered callback is remembered as answered, so the same link arriving later is
    // ignored.
    EXPECT_FALSE(wartend().letzte_rueckspruenge.nehmen().empty()) << "remembered";
}

TEST_F(AnmeldungTest, SignInWindowAnswers) {
    struct Case {
        // act performs one way of ending the window; expected is the value open_auth must answer.
        std::function<void(mv::fake::FakePlatform&)> act;
        mv::Json expected;
    };
    const std::vector<Case> cases = {
        // A page of the web app outside "/oauth/" ends the sign-in with its address.
        {[](auto& f) { f.windows.events().on_navigation("anmeldung", "https://app.morvanechess.de/passwort?x=1"); },
         "https://app.morvanechess.de/passwort?x=1"},
        // Only begins with the callback text: null in the window way.
        {[](auto& f) { f.windows.events().on_navigation("anmeldung", "morvane://oauth/callbackfoo"); }, nullptr},
        // Closed by hand.
        {[](auto& f) { f.windows.user_close("anmeldung"); }, nullptr},
    };
    for (const auto& c : cases) {
        // Each case opens its own sign-in window, because each one ends the previous window.
        auto answer = open_auth_async(auth_url, "fenster");
        ASSERT_TRUE(fake.application.drain_until([&] { return fake.windows.find("anmeldung") != nullptr; }));
        // Hidden, so the last expectation shows that the main window is brought back.
        window("main").visible = false;
        // Opening the sign-in window moves the focus away from the main window.
        EXPECT_FALSE(window("main").focused) << "the sign-in window has the focus";
        c.act(fake);
        auto result = warten(answer);
        EXPECT_EQ(result.fehler, std::nullopt);
        EXPECT_EQ(result.wert, c.expected);
        EXPECT_EQ(fake.windows.find("anmeldung"), nullptr);
        // Every way of ending shows and focuses the main window again.
        EXPECT_TRUE(window("main").visible && window("main").focused) << "the main window comes forward";
    }
}

// A second sign-in in the window replaces the first at once, whatever the
// desktop does with a close request: it may handle it some turns later, and
// a modal dialog's grab drops it unseen. Both open_auth calls answer.
TEST_F(AnmeldungTest, ASecondSignInWindowReplacesTheFirstAtOnceWhateverTheDesktopDoesWithCloses) {
    // The deferred close tasks are collected and never run, so the old window's close never
    // happens there.
    std::vector<mv::Task> closes;
    const std::vector<std::pair<const char*, std::function<void()>>> desktops = {
        {"a modal dialog holds the grab", [&] { fake.windows.grab_drops_close = true; }},
        {"the desktop closes later",
         [&] { fake.windows.close_later = [&](mv::Task close) { closes.push_back(std::move(close)); }; }},
    };
    for (const auto& [desktop, act] : desktops) {
        auto first = open_auth_async(auth_url, "fenster");
        ASSERT_TRUE(fake.application.drain_until([&] { return fake.windows.find("anmeldung") != nullptr; }));
        // The serial tells window instances apart, so a new window under the same label can be
        // detected.
        const auto serial = window("anmeldung").serial;
        act();
        auto second = open_auth_async(auth_url, "fenster");
        // The first open_auth answers null even though its window's close was dropped or put off.
        EXPECT_EQ(warten(first).wert, nullptr) << desktop;
        ASSERT_TRUE(fake.application.drain_until([&] {
            auto* w = fake.windows.find("anmeldung");
            return w && w->serial != serial;
        })) << desktop << ": the new window opens";
        fake.windows.events().on_navigation("anmeldung", callback);
        EXPECT_EQ(warten(second).wert, callback) << desktop;
        EXPECT_EQ(fake.windows.find("anmeldung"), nullptr) << desktop;
        // The desktop settings are reset so the next case starts plain.
        fake.windows.close_later = nullptr;
        fake.windows.grab_drops_close = false;
        closes.clear();
    }
}

TEST_F(AnmeldungTest, CancelEndsTheSignInWindowWhileAModalDialogHoldsTheGrab) {
    auto answer = open_auth_async(auth_url, "fenster");
    ASSERT_TRUE(fake.application.drain_until([&] { return fake.windows.find("anmeldung") != nullptr; }));
    // From here on, close requests are dropped unseen.
    fake.windows.grab_drops_close = true;
    // Runs cancel_auth on a worker and drives the main loop until it answers.
    auto cancel = [this] {
        auto cancelled = std::async(std::launch::async, [this] { return cancel_auth(*app); });
        EXPECT_TRUE(fake.application.drain_until(
            [&] { return cancelled.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
        return cancelled.get();
    };
    // The window ends despite the dropped close, and a sign-in did run.
    EXPECT_TRUE(cancel());
    EXPECT_EQ(fake.windows.find("anmeldung"), nullptr);
    EXPECT_EQ(warten(answer).wert, nullptr);
    // A second cancel finds no sign-in.
    EXPECT_FALSE(cancel()) << "nothing is left to end";
}

// A cancel that reaches the main thread after the window delivered its
// answer, but before its posted close, ends no sign-in: the page must not
// take the answer it gets as cancelled.
TEST_F(AnmeldungTest, EndingAWindowThatAlreadyDeliveredEndsNoSignIn) {
    auto answer = open_auth_async(auth_url, "fenster");
    ASSERT_TRUE(fake.application.drain_until([&] { return fake.windows.find("anmeldung") != nullptr; }));
    // The callback is delivered; the window's close is only posted.
    EXPECT_FALSE(fake.windows.events().on_navigation("anmeldung", callback));
    ASSERT_NE(fake.windows.find("anmeldung"), nullptr) << "its close is still posted";
    // anmeldefenster_beenden finds the sign-in already answered and reports that it ended none.
    EXPECT_FALSE(anmeldefenster_beenden(*app));
    // Still, the window is gone after the call.
    EXPECT_EQ(fake.windows.find("anmeldung"), nullptr);
    // The answer stays the callback, not null.
    EXPECT_EQ(warten(answer).wert, callback);
}

// A window that delivers while a newer sign-in's opening already waits on
// the main loop: its posted close runs after the newer window took the
// label, and must leave that window and its sign-in alone.
TEST_F(AnmeldungTest, ADeliveredWindowsLateCloseLeavesANewerSignInWindowOpen) {
    // Both kinds of delivery are checked: the callback and a web-app page outside "/oauth/".
    for (const std::string& delivered : {callback, std::string("https://app.morvanechess.de/registrieren")}) {
        auto first = open_auth_async(auth_url, "fenster");
        ASSERT_TRUE(fake.application.drain_until([&] { return fake.windows.find("anmeldung") != nullptr; }));
        const auto serial = window("anmeldung").serial;
        auto second = open_auth_async(auth_url, "fenster");
        // The second open_auth has posted the end of a system session and
        // the opening of its window; neither has run yet.
        ASSERT_TRUE(fake.application.wait_for_posted(2)) << delivered;
        EXPECT_FALSE(fake.windows.events().on_navigation("anmeldung", delivered));
        // The first sign-in answers with what it delivered.
        EXPECT_EQ(warten(first).wert, delivered);
        // This runs the first window's posted close after the newer window's opening.
        fake.application.drain();
        // The newer open_auth has not been answered.
        EXPECT_EQ(second.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
            << delivered << ": the newer sign-in goes on";
        auto* newer = fake.windows.find("anmeldung");
        // A different serial under the label shows the newer window survived the older close.
        EXPECT_TRUE(newer && newer->serial != serial) << delivered << ": the newer window stays open";
        (void)fake.windows.events().on_navigation("anmeldung", callback);
        EXPECT_EQ(warten(second).wert, callback) << delivered;
        EXPECT_EQ(fake.windows.find("anmeldung"), nullptr) << delivered;
    }
}

TEST_F(AnmeldungTest, EachNewSignInEndsTheRunningOneWithNull) {
    auto in_window = open_auth_async(auth_url, "fenster");
    ASSERT_TRUE(fake.application.drain_until([&] { return fake.windows.find("anmeldung") != nullptr; }));
    auto second_window = open_auth_async(auth_url, "fenster");
    // The second window request ends the first with null.
    EXPECT_EQ(warten(in_window).wert, nullptr);
    ASSERT_TRUE(fake.application.drain_until([&] { return fake.windows.find("anmeldung") != nullptr; }));

    auto in_browser = open_auth_async(auth_url, "system");
    // A system session ends the window sign-in with null and closes the window.
    EXPECT_EQ(warten(second_window).wert, nullptr);
    ASSERT_TRUE(fake.application.drain_until([&] { return laufende_sitzungsnummer().has_value(); }));
    EXPECT_EQ(fake.windows.find("anmeldung"), nullptr);

    auto third_window = open_auth_async(auth_url, "fenster");
    // A window sign-in ends the system session with null and empties the cell.
    EXPECT_EQ(warten(in_browser).wert, nullptr);
    ASSERT_TRUE(fake.application.drain_until([&] { return fake.windows.find("anmeldung") != nullptr; }));
    EXPECT_FALSE(laufende_sitzungsnummer());

    // cancel_auth ends the last window sign-in.
    auto cancelled = std::async(std::launch::async, [this] { return cancel_auth(*app); });
    EXPECT_EQ(warten(third_window).wert, nullptr);
    ASSERT_TRUE(fake.application.drain_until([&] { return cancelled.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    // A sign-in did run, so the result is true.
    EXPECT_TRUE(cancelled.get());
}

TEST_F(AnmeldungTest, SignInWindowThatCannotBeBuiltAnswersWindow) {
    // The next window build fails.
    fake.windows.fail_next_window = true;
    auto answer = open_auth_async(auth_url, "fenster");
    // The failed build answers "window".
    EXPECT_EQ(warten(answer).fehler, "window");
    // "w-gone" names no window, so the window way answers "window".
    auto orphan = std::async(std::launch::async, [this] { return open_auth(*app, "w-gone", auth_url, "fenster"); });
    EXPECT_EQ(warten(orphan).fehler, "window");
    // The browser way answers "window" as well, so it checks the calling window too.
    auto browser = std::async(std::launch::async, [this] { return open_auth(*app, "w-gone", auth_url, "system"); });
    EXPECT_EQ(warten(browser).fehler, "window");
}

TEST_F(AnmeldungTest, ExitIsHeldBack600MillisecondsWhileASystemSessionRuns) {
    auto answer = open_auth_async(auth_url, "system");
    ASSERT_TRUE(fake.application.drain_until([&] { return laufende_sitzungsnummer().has_value(); }));
    const auto asked = std::chrono::steady_clock::now();
    // The app is asked to exit with code 5 while a system session runs.
    app->exit(5);
    fake.application.drain();
    // The exit has not happened yet; it is held back.
    EXPECT_FALSE(fake.application.quit_code) << "held back";
    // The session is cancelled at once, not at the moment of exit.
    EXPECT_FALSE(laufende_sitzungsnummer()) << "the session was cancelled";
    // Drains with a bound of 5000 until the exit really happens.
    ASSERT_TRUE(fake.application.drain_until([&] { return fake.application.quit_code.has_value(); }, 5000));
    // At least 600 ms passed between the request and the exit.
    EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(600));
    EXPECT_EQ(fake.application.quit_code, 5);
    // The cancelled open_auth answers null.
    EXPECT_EQ(warten(answer).wert, nullptr);
}

}  // namespace
}  // namespace morvane::test
