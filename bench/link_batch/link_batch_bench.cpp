// The main loop while a large batch of deep links is handed over: the
// longest stall of the shell's main loop from the hand-over until the page
// has every link, and how long that takes.
//
// This process is the running shell, with a page whose callback handler
// counts the links it is given and reports the counts through the command
// channel. A driver thread hands the links over the way the desktop's
// launcher does, with one Open call on the session bus carrying the whole
// batch, and waits until the page has them all. A timer on the main loop
// ticks every millisecond; the longest gap between two ticks is the longest
// time the loop could not answer anything, the page's calls included.
//
// Runs alternate between the batch and the baseline, a hand-over of a
// single link, so that both see the same machine, and which of the two goes
// first alternates from run to run. Each run checks its own
// counts: every link of the run reaches the page, and none reaches it twice.
//
// Run: bench/link_batch/run [build dir] [--links N] [--runs N]

#include <gio/gio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "../lib/shell_host.hpp"
#include "mv/app.hpp"
#include "mv/forwarding_platform.hpp"
#include "mv/watchdog.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto time_limit = std::chrono::minutes(20);
constexpr auto delivery_limit = std::chrono::seconds(300);
// How long the counts must stay unchanged after the last expected link
// before a run counts as done, so that a late duplicate is still seen.
constexpr auto settle = std::chrono::milliseconds(300);

// What the page reports, shared between the main thread and the driver.
struct Reports {
    std::mutex mutex;
    std::condition_variable changed;
    bool ready = false;
    long received = 0;
    long duplicates = 0;
};

// Answers the page's benchmark messages itself and passes everything else
// on to the framework.
class Counting final : public mv::ForwardingWindows {
public:
    Counting(mv::WindowsPort& inner, Reports& reports) : ForwardingWindows(inner), reports_(reports) {}

private:
    void on_ipc(mv::IpcCall call) override {
        if (call.command == "bench_ready") {
            call.answer(200, "null");
            std::lock_guard lock(reports_.mutex);
            reports_.ready = true;
            reports_.changed.notify_all();
        } else if (call.command == "bench_counts") {
            auto body = mv::Json::parse(call.body, nullptr, false);
            call.answer(200, "null");
            if (!body.is_object() || !body["received"].is_number_integer() || !body["duplicates"].is_number_integer())
                return;
            std::lock_guard lock(reports_.mutex);
            reports_.received = body["received"].get<long>();
            reports_.duplicates = body["duplicates"].get<long>();
            reports_.changed.notify_all();
        } else {
            outer_->on_ipc(std::move(call));
        }
    }

    Reports& reports_;
};

// The longest gap between two ticks of the main loop's timer since the
// driver last reset it, in nanoseconds.
std::atomic<long long> longest_gap{0};

gboolean tick(gpointer) {
    static Clock::time_point last = Clock::now();
    const auto now = Clock::now();
    const long long gap = std::chrono::duration_cast<std::chrono::nanoseconds>(now - last).count();
    last = now;
    long long seen = longest_gap.load();
    while (gap > seen && !longest_gap.compare_exchange_weak(seen, gap)) {
    }
    return G_SOURCE_CONTINUE;
}

struct Options {
    long links = 100000;
    int runs = 3;
};

std::optional<Options> parse_arguments(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view option = argv[i];
        if (i + 1 >= argc) return std::nullopt;
        if (option == "--links") {
            options.links = std::atol(argv[++i]);
            if (options.links <= 0 || options.links > 1000000) return std::nullopt;
        } else if (option == "--runs") {
            options.runs = std::atoi(argv[++i]);
            if (options.runs <= 0 || options.runs > 100) return std::nullopt;
        } else {
            return std::nullopt;
        }
    }
    return options;
}

// "/com/morvane/desktop" for "com.morvane.desktop", as the application
// exports its interface.
std::string object_path(const std::string& id) {
    std::string path = "/" + id;
    for (char& c : path) {
        if (c == '.') c = '/';
        else if (c == '-') c = '_';
    }
    return path;
}

// The process's resident memory now, in MB.
double resident_mb() {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (!status) return 0;
    char line[256];
    long kb = 0;
    while (std::fgets(line, sizeof line, status))
        if (std::sscanf(line, "VmRSS: %ld kB", &kb) == 1) break;
    std::fclose(status);
    return static_cast<double>(kb) / 1024.0;
}
double rss_before_mb = 0, rss_after_mb = 0;

struct Sample {
    double longest_stall_ms = 0;
    double delivered_ms = 0;
};

struct Driver {
    std::string id;
    Reports& reports;
    GDBusConnection* bus = nullptr;
    long expected = 0;  // links the page must have received so far
    int serial = 0;

    // Hands `count` new links over in one Open call and waits until the page
    // has received every one of them exactly once.
    std::optional<std::string> run(long count, Sample& sample) {
        const int batch = serial++;
        GVariantBuilder uris;
        g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
        for (long i = 0; i < count; ++i) {
            const std::string link =
                "morvane://oauth/callback?code=b" + std::to_string(batch) + "-" + std::to_string(i);
            g_variant_builder_add(&uris, "s", link.c_str());
        }
        GVariantBuilder platform_data;
        g_variant_builder_init(&platform_data, G_VARIANT_TYPE("a{sv}"));
        GVariant* parameters = g_variant_new("(asa{sv})", &uris, &platform_data);
        expected += count;

        longest_gap.store(0);
        const auto started = Clock::now();
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(bus, id.c_str(), object_path(id).c_str(),
                                                      "org.freedesktop.Application", "Open", parameters, nullptr,
                                                      G_DBUS_CALL_FLAGS_NO_AUTO_START, 300000, nullptr, &error);
        if (!reply) {
            std::string text = error ? error->message : "no answer";
            g_clear_error(&error);
            return "the Open call failed: " + text;
        }
        g_variant_unref(reply);

        std::unique_lock lock(reports.mutex);
        if (!reports.changed.wait_for(lock, delivery_limit, [&] { return reports.received >= expected; }))
            return "batch " + std::to_string(batch) + ": the page received " + std::to_string(reports.received) +
                   " links of " + std::to_string(expected);
        const auto delivered = Clock::now();
        // Anything more that arrives now is a link delivered twice.
        while (reports.changed.wait_for(lock, settle) != std::cv_status::timeout) {
        }
        if (reports.received != expected || reports.duplicates != 0)
            return "batch " + std::to_string(batch) + ": the page received " + std::to_string(reports.received) +
                   " links (" + std::to_string(reports.duplicates) + " of them twice), expected " +
                   std::to_string(expected) + " distinct ones";
        sample.delivered_ms = std::chrono::duration<double, std::milli>(delivered - started).count();
        sample.longest_stall_ms = static_cast<double>(longest_gap.load()) / 1e6;
        return std::nullopt;
    }
};

std::optional<std::string> drive(const std::string& id, const Options& options, Reports& reports,
                                 std::vector<Sample>& baseline, std::vector<Sample>& batches) {
    {
        std::unique_lock lock(reports.mutex);
        if (!reports.changed.wait_for(lock, std::chrono::seconds(60), [&] { return reports.ready; }))
            return "the page did not register its handler";
    }
    // A connection of its own, as the launcher's would be.
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    GDBusConnection* bus =
        address ? g_dbus_connection_new_for_address_sync(
                      address,
                      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                      nullptr, nullptr, &error)
                : nullptr;
    g_free(address);
    if (!bus) {
        std::string text = error ? error->message : "unknown";
        g_clear_error(&error);
        return "no session bus: " + text;
    }
    Driver driver{id, reports, bus};
    std::optional<std::string> failure;
    rss_before_mb = resident_mb();
    for (int run = 0; run < options.runs && !failure; ++run) {
        // Which of the two goes first alternates from run to run, so that
        // neither always meets the loop in the state the other left.
        Sample one, many;
        if (run % 2 == 0) {
            failure = driver.run(1, one);
            if (!failure) failure = driver.run(options.links, many);
        } else {
            failure = driver.run(options.links, many);
            if (!failure) failure = driver.run(1, one);
        }
        if (failure) break;
        baseline.push_back(one);
        batches.push_back(many);
        std::printf("run %d: baseline stall %.1f ms, batch stall %.1f ms, batch delivered in %.0f ms\n", run + 1,
                    one.longest_stall_ms, many.longest_stall_ms, many.delivered_ms);
        std::fflush(stdout);
    }
    g_object_unref(bus);
    // The last hand-over is let go on workers once the page has it all.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    rss_after_mb = resident_mb();
    return failure;
}

void print_row(const char* name, std::vector<Sample> samples) {
    std::vector<double> stalls, delivered;
    for (const auto& s : samples) {
        stalls.push_back(s.longest_stall_ms);
        delivered.push_back(s.delivered_ms);
    }
    std::sort(stalls.begin(), stalls.end());
    std::sort(delivered.begin(), delivered.end());
    std::printf("%-28s %9.1f ms %9.1f ms %11.0f ms %11.0f ms\n", name, stalls[stalls.size() / 2], stalls.back(),
                delivered[delivered.size() / 2], delivered.back());
}

}  // namespace

int main(int argc, char** argv) {
    auto options = parse_arguments(argc, argv);
    if (!options) {
        std::fputs("usage: bench_link_batch [--links N] [--runs N]\n", stderr);
        return 2;
    }
    auto host = bench::host_shell("bench_link_batch", argv);
    if (!host) return 1;
    Reports reports;
    mv::Platform ports = host->platform->ports();
    Counting windows(*ports.windows, reports);
    ports.windows = &windows;
    mv::App app(ports, morvane::framework_config(*host->context));
    bench::ShellHost::configure(app);

    g_timeout_add(1, tick, nullptr);

    std::vector<Sample> baseline, batches;
    std::optional<std::string> failure;
    const std::string id = host->context->config.identifier;
    std::thread driver([&] {
        failure = drive(id, *options, reports, baseline, batches);
        app.terminate();
    });

    mv::Watchdog watchdog("bench_link_batch", std::chrono::duration_cast<std::chrono::seconds>(time_limit));
    (void)app.run();
    driver.join();
    if (failure) {
        std::fprintf(stderr, "bench_link_batch: %s\n", failure->c_str());
        return 1;
    }
    std::printf("\nLinks handed over in one Open call on the session bus until the page has them all\n");
    std::printf("(%d runs each, alternating; every link delivered exactly once)\n\n", options->runs);
    std::printf("%-28s %12s %12s %14s %14s\n", "hand-over", "stall med", "stall max", "delivered med",
                "delivered max");
    print_row("1 link (baseline)", baseline);
    print_row((std::to_string(options->links) + " links").c_str(), batches);
    std::printf("goal: every main-loop stall under 50 ms, whatever the number of links (set with 100000 links)\n");
    std::printf("      and every link delivered exactly once (checked in every run);\n");
    std::printf("      the memory of a large hand-over given back once it ends (below)\n");
    std::printf("resident memory (this process also sends the hand-overs): %.0f MB before the first, "
                "%.0f MB 2 s after the last was delivered\n",
                rss_before_mb, rss_after_mb);
    return 0;
}
