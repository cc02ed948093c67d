/*
 * Covers the locked lists behind pending work and the Wartend state built on them. A
 * GesperrteListe can append freely, once per item, or bounded so that the oldest entries drop.
 * nehmen returns all items in order and empties the list, which also ends their once-only and
 * membership status. open_in_main, klick_einreihen and rueckruf_einreihen append to the
 * navigation, click and callback lists and, when a main window exists, ping its page so the page
 * can take them. Callbacks already answered are remembered in a bounded list and ignored.
 */
#include <thread>

#include "bridge/wartend.hpp"
#include "shell_fixture.hpp"

namespace morvane::test {
namespace {

// Plain appends keep duplicates.
TEST(Wartend, TakeEmptiesTheList) {
    GesperrteListe l;
    l.anhaengen("/a");
    l.anhaengen("/a");
    EXPECT_EQ(l.nehmen(), (std::vector<std::string>{"/a", "/a"}));
    // The second take finds nothing; the first one emptied the list.
    EXPECT_TRUE(l.nehmen().empty());
}

TEST(Wartend, OnceAndBoundedAppends) {
    GesperrteListe once;
    // The second call sees "x" already present and adds nothing.
    once.anhaengen_einmalig("x");
    once.anhaengen_einmalig("x");
    EXPECT_EQ(once.nehmen().size(), 1u);

    GesperrteListe last;
    // Nine appends with u0 dropped and u1 kept show the bound is eight.
    for (int i = 0; i < 9; ++i) last.anhaengen_begrenzt("u" + std::to_string(i), letzte_rueckspruenge_grenze);
    EXPECT_FALSE(last.enthaelt("u0"));
    EXPECT_TRUE(last.enthaelt("u1"));
    EXPECT_TRUE(last.enthaelt("u8"));

    // An item that stands twice is known until its last copy is dropped.
    // The items are longer than a string holds in itself, so that looking
    // at a dropped copy reads freed memory, which a sanitizer sees.
    const std::string a = "morvane://oauth/callback?code=a", b = "morvane://oauth/callback?code=b",
                      c = "morvane://oauth/callback?code=c", d = "morvane://oauth/callback?code=d";
    GesperrteListe twice;
    twice.anhaengen_begrenzt(a, 3);
    twice.anhaengen_begrenzt(a, 3);
    twice.anhaengen_begrenzt(b, 3);
    // The fourth append exceeds the limit of 3 and drops the oldest entry, the first copy of a,
    // leaving a, b, c. a still counts as present through its second copy.
    twice.anhaengen_begrenzt(c, 3);
    EXPECT_TRUE(twice.enthaelt(a));
    // Dropping the second copy of a leaves b, c, d.
    twice.anhaengen_begrenzt(d, 3);
    EXPECT_FALSE(twice.enthaelt(a));
    EXPECT_EQ(twice.nehmen(), (std::vector<std::string>{b, c, d}));
    EXPECT_FALSE(twice.enthaelt(b)) << "a take forgets what it took";
    // The take at the top emptied "once", so "x" is accepted again and the call reports true.
    EXPECT_TRUE(once.anhaengen_einmalig("x")) << "and so does the once-only list";
}

TEST(Wartend, ConcurrentProducersAndTakersLoseAndRepeatNothing) {
    GesperrteListe l;
    constexpr int producers = 4, per_producer = 2000;
    std::vector<std::string> taken;
    // Atomic, because the taker thread polls it while the main thread sets it.
    std::atomic<bool> done = false;
    // Only the taker touches taken until it is joined; after that, only the main thread does.
    std::thread taker([&] {
        while (!done) {
            auto part = l.nehmen();
            taken.insert(taken.end(), part.begin(), part.end());
        }
    });
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p)
        threads.emplace_back([&, p] {
            for (int i = 0; i < per_producer; ++i) l.anhaengen(std::to_string(p) + ":" + std::to_string(i));
        });
    for (auto& t : threads) t.join();
    // Set only after every producer has finished, so the final take below collects whatever the
    // taker's last take missed.
    done = true;
    taker.join();
    auto rest = l.nehmen();
    taken.insert(taken.end(), rest.begin(), rest.end());
    // 4 producers times 2000 items each makes 8000, none lost.
    EXPECT_EQ(taken.size(), static_cast<size_t>(producers * per_producer));
    // Each producer's items come out in the order it added them: the next
    // one seen of a producer is always its next number.
    std::vector<int> next(producers, 0);
    for (const auto& item : taken) {
        const auto colon = item.find(':');
        const int p = std::stoi(item.substr(0, colon));
        const int i = std::stoi(item.substr(colon + 1));
        ASSERT_EQ(i, next[p]) << "producer " << p;
        ++next[p];
    }
    // After sorting, any repeated item would sit next to its twin.
    std::sort(taken.begin(), taken.end());
    EXPECT_EQ(std::adjacent_find(taken.begin(), taken.end()), taken.end());
}

TEST_F(ShellTest, OpenInMainQueuesBringsMainForwardAndNudges) {
    ASSERT_TRUE(einrichten(*app));
    auto& w = app->state<Wartend>();
    window("main").visible = false;
    // A valid path is queued, even twice, and the main window is shown.
    EXPECT_TRUE(open_in_main(*app, w, "/partie/1"));
    EXPECT_TRUE(open_in_main(*app, w, "/partie/1"));
    // A double slash or a missing leading slash is refused and nothing is queued.
    EXPECT_FALSE(open_in_main(*app, w, "//x"));
    EXPECT_FALSE(open_in_main(*app, w, "partie"));
    EXPECT_TRUE(window("main").visible);
    // One 'nav' ping per accepted path, guarded so that a page without the hook ignores it.
    EXPECT_EQ(window("main").evaluated,
              (std::vector<std::string>(2, "window.__mvShellPing && window.__mvShellPing('nav')")));
    EXPECT_EQ(w.navigation.nehmen(), (std::vector<std::string>{"/partie/1", "/partie/1"}));
}

TEST(Wartend, CallbackLinksAreQueuedOnceAndEachAsksForTheMainPage) {
    Wartend w;
    // The once-only queue holds one copy, yet each call returns true.
    EXPECT_TRUE(rueckruf_einreihen(w, "morvane://oauth/callback?code=1"));
    EXPECT_TRUE(rueckruf_einreihen(w, "morvane://oauth/callback?code=1")) << "queued already, but nudged again";
    EXPECT_EQ(w.rueckspruenge.nehmen(), std::vector<std::string>{"morvane://oauth/callback?code=1"});
    EXPECT_TRUE(rueckruf_einreihen(w, "morvane://oauth/callback?code=1"));
    EXPECT_EQ(w.rueckspruenge.nehmen(), std::vector<std::string>{"morvane://oauth/callback?code=1"})
        << "once taken, the same link is queued anew";
}

TEST(Wartend, ACallbackASignInAnsweredAlreadyIsIgnoredEntirely) {
    Wartend w;
    // Nine answered links with a bound of eight: code=0 is forgotten and code=1 to code=8 are
    // remembered.
    for (int i = 0; i < 9; ++i) beantworteten_ruecksprung_eintragen(w, "morvane://oauth/callback?code=" + std::to_string(i));
    // A remembered link is refused and not queued at all.
    EXPECT_FALSE(rueckruf_einreihen(w, "morvane://oauth/callback?code=8"));
    EXPECT_TRUE(w.rueckspruenge.nehmen().empty());
    // The oldest of nine is no longer remembered, so it is queued.
    EXPECT_TRUE(rueckruf_einreihen(w, "morvane://oauth/callback?code=0"));
    EXPECT_EQ(w.rueckspruenge.nehmen(), std::vector<std::string>{"morvane://oauth/callback?code=0"});
}

TEST_F(ShellTest, ClicksKeepRepeatsAndWaitWithoutAMainWindow) {
    auto& w = app->state<Wartend>();
    klick_einreihen(*app, w, "/partie/7");
    klick_einreihen(*app, w, "/partie/7");
    // drain lets the fake application run what the click calls posted.
    fake.application.drain();
    EXPECT_TRUE(fake.windows.window_labels().empty()) << "no window is built for a click";
    ASSERT_TRUE(einrichten(*app));
    klick_einreihen(*app, w, "/partie/8");
    fake.application.drain();
    // One 'click' ping only: the two earlier clicks happened before a main window existed.
    EXPECT_EQ(window("main").evaluated,
              std::vector<std::string>{"window.__mvShellPing && window.__mvShellPing('click')"});
    // Clicks keep duplicates and their order, including those queued before the window existed.
    EXPECT_EQ(w.klicks.nehmen(), (std::vector<std::string>{"/partie/7", "/partie/7", "/partie/8"}));
}

TEST_F(ShellTest, WithoutAMainWindowAPathWaitsAndNoWindowIsBuilt) {
    auto& w = app->state<Wartend>();
    // Accepted with no main window; the path waits in the queue.
    EXPECT_TRUE(open_in_main(*app, w, "/partie/9"));
    EXPECT_TRUE(fake.windows.window_labels().empty());
    // The main window built later pulls it through its page.
    ASSERT_TRUE(einrichten(*app));
    // Building the main window does not empty the queue.
    EXPECT_EQ(w.navigation.nehmen(), std::vector<std::string>{"/partie/9"});
}

}  // namespace
}  // namespace morvane::test
