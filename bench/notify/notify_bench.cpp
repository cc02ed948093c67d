// What notifications cost the window: 20 `notify` calls made in one turn of
// a GLib main loop, as a batch of the page arrives, while a ticker on the
// same loop notes every gap between its turns. The figures are the time the
// 20 calls spent inside `notify` on the loop's thread, every call counted,
// and the longest gap of the whole run, in which the window could not draw
// or answer its page; beside them, when the page had its last answer.
//
// Three notification servers take turns: one that never answers (it owns
// the server's name on the bus, takes every call and answers none), one that
// answers each Notify after 1.4 s, just inside the time the page is promised
// an answer in, and, as the baseline, one that answers at once. Each run
// starts from a process with no notification left over: the threads of the
// run before have ended.
//
// The shell's `notify` runs over the real notification backend; windows and
// the rest of the platform are the in-memory ones (no display needed).
//
// Run: bench/notify/run [build dir] [--runs N]

#include <gio/gio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fake_notification_server.hpp"
#include "main/kontext.hpp"
#include "main/start.hpp"
#include "meldung/meldung.hpp"
#include "mv/fake_platform.hpp"
#include "mv/gtk/notifications.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;

constexpr int calls_per_batch = 20;
// Only guards against a hang.
constexpr auto answer_limit = std::chrono::seconds(30);
constexpr auto settle_limit = std::chrono::seconds(30);

using mv::test::FakeServer;
using mv::test::server_present;
using mv::test::test_bus;

struct Server {
    const char* name;
    std::vector<std::string> flags;
};
const Server servers[] = {
    {"server never answers", {"--silent"}},
    {"server answers after 1.4 s", {"--delay", "1400"}},
    {"server answers at once", {}},
};

struct Sample {
    double in_notify_ms = 0;     // the 20 calls on the loop's thread, summed
    double worst_gap_ms = 0;     // the longest gap between two turns of the ticker
    double last_answer_ms = 0;   // from the batch to the last answer
    int answers = 0;
    int answered_true = 0;
};

// Counts the answers, which come on the notification threads.
struct Answers {
    std::atomic<int> given{0};
    std::atomic<int> given_true{0};
    std::atomic<std::int64_t> last_ns{0};
    Clock::time_point batch;
};

// One run: the loop ticks every millisecond; one turn of a second source
// makes the 20 calls; the loop runs until every call is answered and 50 ms
// more.
Sample run_once(mv::App& app) {
    struct State {
        mv::App* app;
        GMainLoop* loop;
        Clock::time_point last_tick;
        Sample sample;
        // Shared with the answers, which may outlive a run that gave up.
        std::shared_ptr<Answers> answers = std::make_shared<Answers>();
        Clock::time_point give_up = Clock::now() + answer_limit;
        bool quitting = false;
    } state{&app, g_main_loop_new(nullptr, FALSE), Clock::now()};

    const guint ticker = g_timeout_add(
        1,
        [](gpointer data) -> gboolean {
            auto* s = static_cast<State*>(data);
            const auto now = Clock::now();
            s->sample.worst_gap_ms = std::max(s->sample.worst_gap_ms, Ms(now - s->last_tick).count());
            s->last_tick = now;
            const bool all = s->answers->given.load() >= calls_per_batch;
            if (!s->quitting && (all || now > s->give_up)) {
                s->quitting = true;
                g_timeout_add(50, [](gpointer loop) -> gboolean {
                    g_main_loop_quit(static_cast<GMainLoop*>(loop));
                    return G_SOURCE_REMOVE;
                }, s->loop);
            }
            return G_SOURCE_CONTINUE;
        },
        &state);
    g_timeout_add(
        2,
        [](gpointer data) -> gboolean {
            auto* s = static_cast<State*>(data);
            s->answers->batch = Clock::now();
            for (int i = 0; i < calls_per_batch; ++i) {
                const auto begin = Clock::now();
                morvane::notify(*s->app, "Zug " + std::to_string(i), "Gegner zog", std::string("/partie/1"),
                                [answers = s->answers](bool posted) {
                                    answers->last_ns = (Clock::now() - answers->batch).count();
                                    if (posted) ++answers->given_true;
                                    ++answers->given;
                                });
                s->sample.in_notify_ms += Ms(Clock::now() - begin).count();
            }
            return G_SOURCE_REMOVE;
        },
        &state);
    state.last_tick = Clock::now();
    g_main_loop_run(state.loop);
    g_source_remove(ticker);
    g_main_loop_unref(state.loop);
    state.sample.answers = state.answers->given.load();
    state.sample.answered_true = state.answers->given_true.load();
    state.sample.last_answer_ms = Ms(Clock::duration(state.answers->last_ns.load())).count();
    return state.sample;
}

// Ends every notification of a run: the server closes what it took, then
// goes away, which ends the calls it left open.
bool settle(FakeServer& server, bool silent) {
    if (!silent) {
        if (auto calls = server.calls(); calls.is_array())
            for (const auto& call : calls) server.close(call["id"].get<std::uint32_t>(), 3);
    }
    server.stop();
    const auto deadline = Clock::now() + settle_limit;
    while (morvane::offene_meldungen.load() != 0 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return morvane::offene_meldungen.load() == 0;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 3;
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--runs" && i + 1 < argc) {
            runs = std::atoi(argv[++i]);
        } else {
            std::fputs("usage: bench_notify [--runs N]\n", stderr);
            return 2;
        }
    }
    if (runs <= 0 || runs > 100) {
        std::fputs("bench_notify: --runs takes 1 to 100\n", stderr);
        return 2;
    }
    if (!test_bus()) {
        std::fputs("bench_notify needs a private session bus; run it through bench/notify/run\n", stderr);
        return 1;
    }
    if (server_present()) {
        std::fputs("bench_notify: a notification server already runs on this bus\n", stderr);
        return 1;
    }
    auto context = morvane::build_context_on_thread();
    if (!context) {
        std::fprintf(stderr, "%s\n", context.error().c_str());
        return 1;
    }
    mv::fake::FakePlatform fake;
    auto notifications = mv::gtk::make_notifications();
    mv::Platform ports = fake.ports();
    ports.notifications = notifications.get();
    mv::App app(ports, morvane::framework_config(**context));
    morvane::konfigurieren(app, {});

    constexpr int kinds = static_cast<int>(std::size(servers));
    std::vector<Sample> samples[kinds];
    for (int run = 0; run < kinds * runs; ++run) {
        const int kind = run % kinds;
        const bool silent = kind == 0;
        FakeServer server(servers[kind].flags);
        if (!server.up()) {
            std::fputs("bench_notify: the test notification server did not come up\n", stderr);
            return 1;
        }
        const Sample sample = run_once(app);
        // The counts the run must show: every call answered once, and true
        // (posted, or not refused before its time ran out); every one
        // reached the server (the silent one records the first call of each,
        // which it leaves unanswered).
        const auto calls = server.calls();
        const int asked = calls.is_array() ? static_cast<int>(calls.size()) : -1;
        if (asked != calls_per_batch || sample.answers != calls_per_batch ||
            sample.answered_true != calls_per_batch) {
            std::fprintf(stderr,
                         "bench_notify: %s: the server was asked %d times, %d answers, %d true (expected %d each)\n",
                         servers[kind].name, asked, sample.answers, sample.answered_true, calls_per_batch);
            return 1;
        }
        if (!settle(server, silent)) {
            std::fputs("bench_notify: notification threads did not end\n", stderr);
            return 1;
        }
        samples[kind].push_back(sample);
    }

    std::printf("%d notify calls in one turn of the main loop (%d runs each, alternating)\n", calls_per_batch, runs);
    std::printf("time in notify: the calls on the loop's thread, each counted; longest gap: between two 1 ms ticks\n\n");
    std::printf("%-28s %16s %16s %16s\n", "", "time in notify", "longest gap", "last answer");
    for (int m = 0; m < kinds; ++m) {
        std::vector<double> in_notify, worst, last;
        for (const auto& s : samples[m]) {
            in_notify.push_back(s.in_notify_ms);
            worst.push_back(s.worst_gap_ms);
            last.push_back(s.last_answer_ms);
        }
        std::printf("%-28s %13.2f ms %13.1f ms %13.0f ms   (medians; longest gap max %.1f ms)\n", servers[m].name,
                    median(in_notify), median(worst), median(last), *std::max_element(worst.begin(), worst.end()));
    }
    std::printf("goal: the loop's thread waits for notification servers at most 1.5 s per turn; every answer by 1.5 s\n");
    std::fflush(stdout);
    return 0;
}
