// The round trip of one command from the page to the shell and back, in the
// real engine: the shell's start-up, its window with the framework's scripts
// and the bridge, the GTK command scheme, the gate and the dispatcher.
//
// The page (page/app/bench.js) sends sequential calls through the
// framework's invoke, in alternating blocks: `testhook_update`, which passes
// the gate and the shell's dispatcher, and a port echo, which a wrapper
// around the windows port answers as soon as the channel delivers it, before the
// framework sees it. The port echo is no bare WebKitGTK program: its calls
// go through the shell's own command scheme and its batch parsing, so the
// difference between the two is what the gate, the argument parsing and the
// dispatcher cost on top of the shell's channel, not the shell's cost against
// a bare program. Which of the two series goes first alternates from block to
// block.
//
// Then the page sends each series again with 1,000 and 5,000 calls in flight
// at once and times, on its own clock, until the last one is answered; every
// call must be answered, each with its own answer. Calls made in one turn of
// the page travel as batches of up to 256 calls, one request each, for
// both kinds alike: the channel splits a batch into single calls before the
// wrapper below sees them. After one untimed burst of
// each kind, every size runs several rounds, and which kind goes first
// alternates from round to round, so that neither always meets the engine
// in the state the other left. Calls per second are given for both kinds of
// run.
//
// Timing of the sequential series is taken on the shell's main thread: the
// page sends the next call only once the previous answer has reached it, so
// the time from one call's arrival to the next one's is one full round trip.
// Only calls between the page's start and end marks are recorded, so the
// bursts never mix into these figures; the count of round trips is checked
// against what the plan makes (calls minus one per block). The page's own
// clock is clamped to a millisecond; its total per series serves as a
// cross-check.
//
// Run: bench/roundtrip/run [build dir] [--calls N] [--block N] [--warmup N] [--in-flight N,N] [--rounds N]

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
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

// Its own application id, so that a run never hands itself over to a
// Morvane that is already running on the same session bus.
constexpr const char* bench_identifier = "com.morvane.desktop.bench";
constexpr auto time_limit = std::chrono::minutes(5);

enum class Series { Echo, Gate };

struct Arrival {
    Series series;
    // The page's arguments, which name the block: only two arrivals of one
    // block make a round trip.
    std::string block;
    Clock::time_point at;
};

struct Plan {
    int calls = 2000;
    int block = 200;
    int warmup = 200;
    std::vector<int> in_flight = {1000, 5000};
    int rounds = 3;

    // The round trips one sequential series yields: every block gives one
    // fewer than its calls, since a block's first call has no predecessor.
    size_t expected_round_trips() const {
        size_t total = 0;
        for (int done = 0; done < calls; done += block) total += static_cast<size_t>(std::min(block, calls - done) - 1);
        return total;
    }
};

// Forwards everything to the real backend, except the channel calls of the
// benchmark itself: the port echo and the page's plan and progress messages
// are answered here and never reach the framework.
class EchoWindows final : public mv::ForwardingWindows {
public:
    EchoWindows(mv::WindowsPort& inner, Plan plan) : ForwardingWindows(inner), plan_(plan) {}

    // Called on the main thread with the page's final message.
    std::function<void(const mv::Json&)> on_done;
    // Main thread only: the arrivals between the page's start and end marks.
    std::vector<Arrival> arrivals;

private:
    void on_ipc(mv::IpcCall call) override {
        const auto now = Clock::now();
        const std::string& name = call.command;
        if (name == "testhook_update") {
            if (recording_) arrivals.push_back({Series::Gate, call.body, now});
            outer_->on_ipc(std::move(call));
        } else if (name == "bench_echo") {
            if (recording_) arrivals.push_back({Series::Echo, call.body, now});
            call.answer(200, std::move(call.body));
        } else if (name == "bench_plan") {
            call.answer(200, mv::Json{{"calls", plan_.calls},
                                      {"block", plan_.block},
                                      {"warmup", plan_.warmup},
                                      {"inFlight", plan_.in_flight},
                                      {"rounds", plan_.rounds}}
                                 .dump());
        } else if (name == "bench_measure") {
            arrivals.clear();
            recording_ = true;
            call.answer(200, "null");
        } else if (name == "bench_measure_end") {
            recording_ = false;
            call.answer(200, "null");
        } else if (name == "bench_done") {
            call.answer(200, "null");
            if (on_done) on_done(mv::Json::parse(call.body, nullptr, false));
        } else {
            outer_->on_ipc(std::move(call));
        }
    }

    Plan plan_;
    bool recording_ = false;
};

struct Stats {
    size_t count = 0;
    double median_ms = 0, p99_ms = 0, mean_ms = 0;
};

double median_of(std::vector<double> values) {
    if (values.empty()) return NAN;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

Stats stats_of(std::vector<double> samples) {
    Stats s;
    s.count = samples.size();
    if (samples.empty()) return s;
    std::sort(samples.begin(), samples.end());
    auto rank = [&](double q) {
        const auto index = static_cast<size_t>(std::ceil(q * static_cast<double>(samples.size()))) - 1;
        return samples[std::min(index, samples.size() - 1)];
    };
    s.median_ms = median_of(samples);
    s.p99_ms = rank(0.99);
    double sum = 0;
    for (double v : samples) sum += v;
    s.mean_ms = sum / static_cast<double>(samples.size());
    return s;
}

// Each call's round trip runs from its arrival to the next call's arrival
// within the same block; the step from one block to the next, where the
// page switches series and reads its clock, is left out. Answers whether
// the counts are what the plan makes: every round trip of the sequential
// series timed, and every call in flight answered with its own answer.
bool report(const std::vector<Arrival>& arrivals, const Plan& plan, const mv::Json& page) {
    bool counts_right = true;
    std::vector<double> echo, gate;
    for (size_t i = 0; i + 1 < arrivals.size(); ++i) {
        if (arrivals[i].series != arrivals[i + 1].series || arrivals[i].block != arrivals[i + 1].block) continue;
        const double ms = std::chrono::duration<double, std::milli>(arrivals[i + 1].at - arrivals[i].at).count();
        (arrivals[i].series == Series::Echo ? echo : gate).push_back(ms);
    }
    const Stats e = stats_of(std::move(echo));
    const Stats g = stats_of(std::move(gate));
    auto page_mean = [&](const char* key) {
        return page.contains(key) && page[key].is_number() ? page[key].get<double>() / plan.calls : NAN;
    };
    const size_t expected = plan.expected_round_trips();
    std::printf("Command round trip page -> shell -> page, %d sequential calls per series in blocks of %d\n",
                plan.calls, plan.block);
    std::printf("(round trips timed on the shell's main thread, %zu expected per series; page mean = the page's "
                "total / calls)\n\n",
                expected);
    std::printf("%-40s %8s %10s %10s %10s %11s\n", "series", "timed", "median", "p99", "mean", "page mean");
    auto row = [](const char* name, const Stats& s, double page_ms) {
        std::printf("%-40s %8zu %7.3f ms %7.3f ms %7.3f ms %8.3f ms\n", name, s.count, s.median_ms, s.p99_ms,
                    s.mean_ms, page_ms);
    };
    row("port echo (shell channel, no gate)", e, page_mean("pageEchoMs"));
    row("testhook_update (gate + dispatcher)", g, page_mean("pageGateMs"));
    if (e.median_ms > 0 && e.p99_ms > 0)
        std::printf("%-40s %8s %10.2fx %9.2fx %9.2fx\n", "ratio testhook_update / port echo", "", g.median_ms / e.median_ms,
                    g.p99_ms / e.p99_ms, g.mean_ms / e.mean_ms);
    for (const auto* s : {&e, &g}) {
        if (s->count != expected) {
            std::fprintf(stderr, "a sequential series timed %zu round trips, not %zu\n", s->count, expected);
            counts_right = false;
        }
    }

    std::printf("\nCalls per second (one after another: from the timed round trips above; in flight: the page's "
                "clock, median of %d rounds)\n\n%-40s %8s %10s %12s %18s\n",
                plan.rounds, "series", "calls", "answered", "calls/s", "range calls/s");
    std::printf("%-40s %8zu %10zu %12.0f\n", "port echo, one after another", e.count, e.count,
                e.mean_ms > 0 ? 1000.0 / e.mean_ms : NAN);
    std::printf("%-40s %8zu %10zu %12.0f\n", "testhook_update, one after another", g.count, g.count,
                g.mean_ms > 0 ? 1000.0 / g.mean_ms : NAN);
    if (!page.contains("inFlight") || !page["inFlight"].is_array()) {
        std::fputs("the page reported no calls in flight\n", stderr);
        return false;
    }
    size_t runs = 0;
    for (int count : plan.in_flight) {
        for (const char* command : {"bench_echo", "testhook_update"}) {
            std::vector<double> rates;
            int answered = 0, calls = 0;
            for (const auto& run : page["inFlight"]) {
                if (run.value("command", std::string()) != command || run.value("count", 0) != count) continue;
                ++runs;
                const double ms = run.value("ms", 0.0);
                calls += count;
                answered += run.value("answered", 0);
                if (run.value("answered", -1) != count) counts_right = false;
                rates.push_back(ms > 0 ? count * 1000.0 / ms : NAN);
            }
            if (static_cast<int>(rates.size()) != plan.rounds) counts_right = false;
            const std::string name = std::string(command == std::string_view("bench_echo") ? "port echo, "
                                                                                            : "testhook_update, ") +
                                     std::to_string(count) + " in flight";
            const auto [lo, hi] = std::minmax_element(rates.begin(), rates.end());
            char range[64] = "-";
            if (lo != rates.end()) std::snprintf(range, sizeof range, "%.0f-%.0f", *lo, *hi);
            std::printf("%-40s %8d %10d %12.0f %18s\n", name.c_str(), calls, answered, median_of(rates), range);
        }
    }
    if (runs != page["inFlight"].size()) counts_right = false;
    std::printf("\ngoals: testhook_update / port echo at most 1.05x at the median and 1.0x at p99;\n"
                "       at least 20000 calls/s with 5000 in flight; every call answered with its own answer\n");
    if (!counts_right) std::fputs("not every call in flight was answered rightly, or a round is missing\n", stderr);
    return counts_right;
}

std::optional<int> positive(std::string_view text) {
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9' || value > 10'000'000) return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (text.empty() || value <= 0) return std::nullopt;
    return value;
}

std::optional<Plan> parse_arguments(int argc, char** argv) {
    Plan plan;
    for (int i = 1; i < argc; ++i) {
        const std::string_view option = argv[i];
        if (option == "--in-flight") {
            // A list such as 1000,5000.
            if (i + 1 >= argc) return std::nullopt;
            plan.in_flight.clear();
            std::string_view list = argv[++i];
            while (!list.empty()) {
                const auto comma = list.find(',');
                auto value = positive(list.substr(0, comma));
                if (!value) return std::nullopt;
                plan.in_flight.push_back(*value);
                list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
            }
            continue;
        }
        int* target = option == "--calls"    ? &plan.calls
                      : option == "--block"  ? &plan.block
                      : option == "--warmup" ? &plan.warmup
                      : option == "--rounds" ? &plan.rounds
                                             : nullptr;
        if (!target || i + 1 >= argc) return std::nullopt;
        auto value = positive(argv[++i]);
        if (!value) return std::nullopt;
        *target = *value;
    }
    // A block needs two calls to time one round trip.
    if (plan.block < 2) return std::nullopt;
    return plan;
}

}  // namespace

int main(int argc, char** argv) {
    auto plan = parse_arguments(argc, argv);
    if (!plan) {
        std::fputs("usage: bench_roundtrip [--calls N] [--block N (at least 2)] [--warmup N] [--in-flight N,N...] [--rounds N]\n", stderr);
        return 2;
    }
    auto host = bench::host_shell("bench_roundtrip", argv, bench_identifier);
    if (!host) return 1;
    mv::Platform ports = host->platform->ports();
    EchoWindows windows(*ports.windows, *plan);
    ports.windows = &windows;

    mv::FrameworkConfig config = morvane::framework_config(*host->context);
    config.identifier = bench_identifier;
    mv::App app(ports, std::move(config));
    morvane::konfigurieren(app, morvane::Anbindungen{});

    int status = 0;
    windows.on_done = [&](const mv::Json& page) {
        if (page.is_object() && page.contains("error")) {
            std::fprintf(stderr, "the page failed: %s\n", page["error"].dump().c_str());
            status = 1;
        } else {
            if (!report(windows.arrivals, *plan, page)) status = 1;
        }
        app.terminate();
    };

    mv::Watchdog watchdog("bench_roundtrip", std::chrono::duration_cast<std::chrono::seconds>(time_limit));
    const int code = app.run();
    return status ? status : code;
}
