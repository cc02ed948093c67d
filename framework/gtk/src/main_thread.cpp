#include "main_thread.hpp"

#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <utility>

namespace mv::gtk {

namespace {

struct Posted {
    Task task;
    std::shared_ptr<const Lifeline> lifeline;
};

// Work posted to the main loop waits here in the order it came, and one
// source runs it. GLib runs every ready source of one priority in one turn
// of the loop, so a source per closure would run a burst of them back to
// back: hundreds of closures that each build or destroy a web view held the
// windows for seconds. The one source runs closures only until its budget
// for the turn is spent, and then sits out one turn so that the loop serves
// input, the window manager and the other sources before it goes on.
struct MainQueue {
    std::mutex mutex;
    std::deque<Posted> waiting;
    // The number of the source that drains the queue; 0 while none is
    // attached. A source that goes with work still waiting (its context is
    // destroyed) lets that work go only while it is still the one.
    std::size_t source = 0;
    std::size_t last_source = 0;
};

MainQueue& main_queue() {
    // Never destroyed: workers may post while the process ends.
    static auto* queue = new MainQueue;
    return *queue;
}

// What one turn of the loop may spend on posted work: a closure that has
// started always ends, so a turn lasts at most this long plus one closure.
constexpr gint64 turn_budget_us = 5000;
constexpr int turn_budget_closures = 64;

gboolean run_posted(gpointer data) noexcept {
    MainQueue& queue = main_queue();
    const std::size_t me = GPOINTER_TO_SIZE(data);
    const gint64 start = g_get_monotonic_time();
    for (int ran = 0; ran < turn_budget_closures && g_get_monotonic_time() - start < turn_budget_us; ++ran) {
        Posted next;
        {
            std::lock_guard lock(queue.mutex);
            if (queue.waiting.empty()) {
                if (queue.source == me) queue.source = 0;
                return G_SOURCE_REMOVE;
            }
            next = std::move(queue.waiting.front());
            queue.waiting.pop_front();
        }
        if (!next.lifeline || next.lifeline->alive.load()) next.task();
        // What the task holds is let go here, outside the lock: it may post
        // again.
    }
    return G_SOURCE_CONTINUE;
}

// GLib runs no source while one of a higher priority is ready, and the web
// engine's messages, its timers and the toolkit's drawing all wait below the
// default priority that posted work runs at. A source that stayed ready
// between its turns would hold every one of them until the queue was empty;
// this one is not ready for the one turn after its budget was spent, in
// which the loop runs whatever else is ready, of any priority, and polls
// without sleeping.
struct DrainSource {
    GSource base;
    bool sitting_out;
};

gboolean drain_prepare(GSource* source, gint* timeout) noexcept {
    *timeout = 0;
    return !reinterpret_cast<DrainSource*>(source)->sitting_out;
}

gboolean drain_check(GSource* source) noexcept {
    // The turn it sat out ends here, unless a source of a higher priority
    // was ready and the loop never came to ask.
    return !std::exchange(reinterpret_cast<DrainSource*>(source)->sitting_out, false);
}

gboolean drain_dispatch(GSource* source, GSourceFunc callback, gpointer data) noexcept {
    if (!callback) return G_SOURCE_REMOVE;
    // More to do means the budget of this turn is spent with work waiting.
    const gboolean more = callback(data);
    if (more) reinterpret_cast<DrainSource*>(source)->sitting_out = true;
    return more;
}

GSourceFuncs drain_funcs = {drain_prepare, drain_check, drain_dispatch, nullptr, nullptr, nullptr};

void source_gone(gpointer data) noexcept {
    MainQueue& queue = main_queue();
    std::deque<Posted> dropped;
    {
        std::lock_guard lock(queue.mutex);
        if (queue.source != GPOINTER_TO_SIZE(data)) return;
        queue.source = 0;
        dropped.swap(queue.waiting);
    }
    // A task the loop never runs is destroyed with the source, so nothing it
    // holds leaks and whoever waits for it learns that it will not run.
}

}  // namespace

void run_idle(Task task, std::shared_ptr<const Lifeline> lifeline) {
    MainQueue& queue = main_queue();
    std::size_t attach = 0;
    {
        std::lock_guard lock(queue.mutex);
        queue.waiting.push_back({std::move(task), std::move(lifeline)});
        if (queue.source == 0) attach = queue.source = ++queue.last_source;
    }
    if (attach == 0) return;
    GSource* source = g_source_new(&drain_funcs, sizeof(DrainSource));
    reinterpret_cast<DrainSource*>(source)->sitting_out = false;
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, run_posted, GSIZE_TO_POINTER(attach), source_gone);
    // A closure that runs a nested main loop must not hold up the work
    // posted after it, as it would not with a source of its own.
    g_source_set_can_recurse(source, TRUE);
    g_source_attach(source, nullptr);
    g_source_unref(source);
}

}  // namespace mv::gtk
