// Main-loop stalls while the page posts notifications: 100 `notify` calls,
// one per turn of a GLib main loop, while a ticker on the same loop notes
// every gap between its turns. A gap is time in which the window could not
// draw or answer its page.
//
// The server is either one that never answers (it owns the notification
// server's name on the bus, takes every call and answers none) or, as the
// baseline, the test server that answers at once. Runs alternate between the
// two. Each run starts from a process that has not met the server yet: the
// notification threads of the run before have ended and what `notify`
// learned of that server is forgotten.
//
// The shell's `notify` runs over the real notification backend; windows and
// the rest of the platform are the in-memory ones (no display needed).
//
// Run: bench/notify/run [build dir] [--runs N]

#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "main/kontext.hpp"
#include "main/start.hpp"
#include "meldung/meldung.hpp"
#include "mv/fake_platform.hpp"
#include "mv/gtk/notifications.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;

constexpr int notifications_per_run = 100;
// A gap between two turns of the ticker longer than this counts as a stall.
constexpr auto stall_threshold = std::chrono::milliseconds(5);
// Only a guard against a hang.
constexpr auto settle_limit = std::chrono::seconds(30);

GDBusConnection* bus() {
    static GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    return connection;
}

bool server_present() {
    GVariant* reply = g_dbus_connection_call_sync(
        bus(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", "org.freedesktop.Notifications"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000,
        nullptr, nullptr);
    gboolean owned = FALSE;
    if (reply) {
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
    }
    return owned;
}

// The test notification server as a child process.
class Server {
public:
    explicit Server(bool silent) {
        std::vector<std::string> args = {"/usr/bin/python3", MV_FAKE_NOTIFICATIONS};
        if (silent) args.emplace_back("--silent");
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = 0;
        const auto deadline = Clock::now() + settle_limit;
        while (pid_ && !server_present() && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ~Server() { stop(); }
    bool up() const { return pid_ != 0 && server_present(); }

    void stop() {
        if (!pid_) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        pid_ = 0;
        while (server_present()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    // The calls the server recorded; null when it cannot be asked.
    nlohmann::json calls() {
        GVariant* reply = control("Calls", nullptr, G_VARIANT_TYPE("(s)"));
        if (!reply) return nullptr;
        const char* text = nullptr;
        g_variant_get(reply, "(&s)", &text);
        auto calls = nlohmann::json::parse(text, nullptr, false);
        g_variant_unref(reply);
        return calls;
    }
    void close(std::uint32_t id) {
        if (GVariant* reply = control("Close", g_variant_new("(uu)", id, 3u), nullptr)) g_variant_unref(reply);
    }

private:
    GVariant* control(const char* method, GVariant* args, const GVariantType* type) {
        return g_dbus_connection_call_sync(bus(), "org.freedesktop.Notifications", "/org/morvane/Test",
                                           "org.morvane.Test.Notifications", method, args, type,
                                           G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    }
    pid_t pid_ = 0;
};

struct Sample {
    double worst_stall_ms = 0;   // the longest gap between two ticks
    double stalled_ms = 0;       // all gaps longer than the threshold, summed
    double in_notify_ms = 0;     // the time the 100 calls took on the loop
    int answered_true = 0;
};

// One run: the loop ticks every millisecond and makes one call per turn of
// a second source until all are made, then runs a little longer.
Sample run_once(mv::App& app) {
    struct State {
        mv::App* app;
        GMainLoop* loop;
        Clock::time_point last_tick;
        Sample sample;
        int sent = 0;
    } state{&app, g_main_loop_new(nullptr, FALSE), Clock::now(), {}, 0};

    const guint ticker = g_timeout_add(
        1,
        [](gpointer data) -> gboolean {
            auto* s = static_cast<State*>(data);
            const auto now = Clock::now();
            const auto gap = now - s->last_tick;
            s->last_tick = now;
            const double gap_ms = Ms(gap).count();
            s->sample.worst_stall_ms = std::max(s->sample.worst_stall_ms, gap_ms);
            if (gap > stall_threshold) s->sample.stalled_ms += gap_ms;
            return G_SOURCE_CONTINUE;
        },
        &state);
    g_timeout_add(
        2,
        [](gpointer data) -> gboolean {
            auto* s = static_cast<State*>(data);
            const auto begin = Clock::now();
            if (morvane::notify(*s->app, "Zug " + std::to_string(s->sent), "Gegner zog", std::string("/partie/1")))
                ++s->sample.answered_true;
            s->sample.in_notify_ms += Ms(Clock::now() - begin).count();
            if (++s->sent < notifications_per_run) return G_SOURCE_CONTINUE;
            g_timeout_add(50, [](gpointer loop) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            }, s->loop);
            return G_SOURCE_REMOVE;
        },
        &state);
    state.last_tick = Clock::now();
    g_main_loop_run(state.loop);
    g_source_remove(ticker);
    g_main_loop_unref(state.loop);
    return state.sample;
}

// Ends every notification thread of a run and forgets what `notify` learned
// of the server, so that the next run starts as a fresh process would.
bool settle(Server& server, bool silent) {
    if (!silent) {
        if (auto calls = server.calls(); calls.is_array())
            for (const auto& call : calls) server.close(call["id"].get<std::uint32_t>());
    }
    // A server that goes away ends the calls it left open.
    server.stop();
    const auto deadline = Clock::now() + settle_limit;
    while ((morvane::offene_meldungen.load() != 0 || morvane::unbeantwortete_meldungen.load() != 0) &&
           Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    morvane::server_stumm = false;
    return morvane::offene_meldungen.load() == 0 && morvane::unbeantwortete_meldungen.load() == 0;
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
    if (!g_getenv("DBUS_SESSION_BUS_ADDRESS") || !bus()) {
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

    const char* names[2] = {"server never answers", "server answers at once"};
    std::vector<Sample> samples[2];
    for (int run = 0; run < 2 * runs; ++run) {
        const bool silent = run % 2 == 0;
        Server server(silent);
        if (!server.up()) {
            std::fputs("bench_notify: the test notification server did not come up\n", stderr);
            return 1;
        }
        const Sample sample = run_once(app);
        // The counts the run must show: against a silent server the first 32
        // notifications each have a thread asking the server (the rest are
        // not posted and answer false); against an answering one every
        // notification reached it.
        const auto calls = server.calls();
        const auto asked = calls.is_array() ? static_cast<int>(calls.size()) : -1;
        const int expected_asked = silent ? 32 : notifications_per_run;
        const int expected_true = silent ? 32 : notifications_per_run;
        if (asked != expected_asked || sample.answered_true != expected_true) {
            std::fprintf(stderr, "bench_notify: %s: the server was asked %d times (expected %d), %d answers true (expected %d)\n",
                         names[silent ? 0 : 1], asked, expected_asked, sample.answered_true, expected_true);
            return 1;
        }
        if (!settle(server, silent)) {
            std::fputs("bench_notify: notification threads did not end\n", stderr);
            return 1;
        }
        samples[silent ? 0 : 1].push_back(sample);
    }

    std::printf("Main-loop stalls while %d notifications are posted, one per turn of the loop\n", notifications_per_run);
    std::printf("(%d runs each, alternating; a stall is a gap of more than %lld ms between two 1 ms ticks)\n\n", runs,
                static_cast<long long>(stall_threshold.count()));
    std::printf("%-26s %16s %16s %16s\n", "", "worst stall", "all stalls", "time in notify");
    for (int m = 0; m < 2; ++m) {
        std::vector<double> worst, stalled, in_notify;
        for (const auto& s : samples[m]) {
            worst.push_back(s.worst_stall_ms);
            stalled.push_back(s.stalled_ms);
            in_notify.push_back(s.in_notify_ms);
        }
        std::printf("%-26s %13.1f ms %13.1f ms %13.1f ms   (medians; worst stall max %.1f ms)\n", names[m],
                    median(worst), median(stalled), median(in_notify), *std::max_element(worst.begin(), worst.end()));
    }
    std::printf("goal: against a server that never answers, the window blocks once for at most 1.5 s in all\n");
    std::fflush(stdout);
    return 0;
}
