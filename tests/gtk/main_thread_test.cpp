// Work posted to the main loop from other threads: it runs in the order it
// was posted, and a long run of it leaves the loop free to serve its other
// sources (input, drawing, the window manager's pings) between the pieces.

#include "main_thread.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Runs the default main context until `done` holds or five seconds passed.
template <class Done>
bool iterate_until(Done done) {
    const auto limit = Clock::now() + std::chrono::seconds(5);
    while (!done() && Clock::now() < limit) g_main_context_iteration(nullptr, FALSE);
    return done();
}

TEST(MainThread, PostedWorkKeepsItsOrderAndLetsOtherSourcesRunBetween) {
    // The loop's other sources at their priorities: input and the window
    // manager's messages at the default one, the web engine's messages and
    // timers and the toolkit's drawing below it, and plain idle work lower
    // still. GLib runs no source while one of a higher priority is ready, so
    // posted work that stayed ready between its pieces would hold all but
    // the first until the whole run was done.
    const std::pair<const char*, int> others[] = {
        {"input", G_PRIORITY_DEFAULT},
        {"web engine", G_PRIORITY_DEFAULT + 100},
        {"drawing", G_PRIORITY_HIGH_IDLE + 20},
        {"idle work", G_PRIORITY_DEFAULT_IDLE},
    };
    for (const auto& [what, priority] : others) {
        constexpr int posted = 100;
        std::vector<int> ran;
        // How many posted closures had run when the loop's other source got
        // its turn; -1 while it has not.
        int other_ran_after = -1;
        struct Other {
            const std::vector<int>* ran;
            int* after;
        } other{&ran, &other_ran_after};
        // Posted from a worker, as the backend's workers post their answers.
        std::thread worker([&, priority = priority] {
            for (int i = 0; i < posted; ++i) {
                mv::gtk::run_idle([&, i, priority] {
                    // The other source is added once the run of posted work
                    // has begun, as input arrives while the loop is busy.
                    if (i == 0) {
                        g_idle_add_full(
                            priority,
                            [](gpointer data) -> gboolean {
                                auto* o = static_cast<Other*>(data);
                                *o->after = static_cast<int>(o->ran->size());
                                return G_SOURCE_REMOVE;
                            },
                            &other, nullptr);
                    }
                    ran.push_back(i);
                    // Each piece takes a millisecond, as building a window may
                    // take several: the whole run is far more than one turn.
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                });
            }
        });
        worker.join();
        ASSERT_TRUE(iterate_until([&] { return ran.size() == posted && other_ran_after >= 0; })) << what;
        std::vector<int> expected;
        for (int i = 0; i < posted; ++i) expected.push_back(i);
        EXPECT_EQ(ran, expected) << what << ": posted work runs in the order it was posted";
        EXPECT_GT(other_ran_after, 0) << what;
        EXPECT_LT(other_ran_after, posted) << what << ": the other source waited until every posted closure had run";
    }
}

TEST(MainThread, PostedWorkSitsOutOneTurnOnlyWhateverElseIsReady) {
    // Work of a lower priority that is always ready, as a busy page's timers
    // can be: posted work gives it a turn between its own, never more.
    const guint spinner = g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
    constexpr int posted = 1000;
    int ran = 0;
    for (int i = 0; i < posted; ++i) mv::gtk::run_idle([&ran] { ++ran; });
    EXPECT_TRUE(iterate_until([&] { return ran == posted; })) << ran << " of " << posted << " ran";
    g_source_remove(spinner);
}

TEST(MainThread, WorkOfAGoneOwnerIsDroppedUnrunAndLetGo) {
    auto lifeline = std::make_shared<mv::gtk::Lifeline>();
    auto held = std::make_shared<int>(7);
    std::weak_ptr<int> watch = held;
    bool ran = false;
    bool after_ran = false;
    mv::gtk::run_idle([&ran, held = std::move(held)] { ran = true; }, lifeline);
    mv::gtk::run_idle([&after_ran] { after_ran = true; });
    lifeline->alive.store(false);
    ASSERT_TRUE(iterate_until([&] { return after_ran; }));
    EXPECT_FALSE(ran);
    EXPECT_TRUE(watch.expired()) << "what the dropped task held is let go";
}

}  // namespace
