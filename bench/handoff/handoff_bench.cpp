// The hand-off of a callback link from a second start of the shell to the
// running one: from the moment the second process is spawned to the moment
// the link reaches the handler the main page registered for callbacks.
//
// This process is the running shell (the first start, with a page that
// reports each link it is handed through the command channel). A driver
// thread starts the real program again with a new callback link each time,
// as the desktop does when the user's browser opens one, and waits until
// the page has it. The second start runs without a display, so a hand-off
// that needed GTK or X before handing over would fail here.
//
// Both the launcher the desktop starts and the shell itself are timed as the
// second start, their runs alternating; the launcher is what users' links go
// through, and its median carries the goal.
//
// Run: bench/handoff/run [build dir] [--runs N]

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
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

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto time_limit = std::chrono::minutes(5);
constexpr auto per_link_limit = std::chrono::seconds(20);

// What the page reports, shared between the main thread and the driver.
struct Reports {
    std::mutex mutex;
    std::condition_variable changed;
    bool ready = false;
    std::vector<std::pair<std::string, Clock::time_point>> links;
};

// Answers the page's two benchmark messages itself and passes everything
// else on to the framework.
class Watching final : public mv::ForwardingWindows {
public:
    Watching(mv::WindowsPort& inner, Reports& reports) : ForwardingWindows(inner), reports_(reports) {}

private:
    void on_ipc(mv::IpcCall call) override {
        const auto now = Clock::now();
        if (call.command == "bench_ready") {
            call.answer(200, "null");
            std::lock_guard lock(reports_.mutex);
            reports_.ready = true;
            reports_.changed.notify_all();
        } else if (call.command == "bench_got") {
            auto body = mv::Json::parse(call.body, nullptr, false);
            call.answer(200, "null");
            std::lock_guard lock(reports_.mutex);
            if (body.is_object() && body.contains("url") && body["url"].is_string())
                reports_.links.emplace_back(body["url"].get<std::string>(), now);
            reports_.changed.notify_all();
        } else {
            outer_->on_ipc(std::move(call));
        }
    }

    Reports& reports_;
};

struct Options {
    std::vector<std::string> seconds;  // the programs started second, each timed apart
    int runs = 30;
};

std::optional<Options> parse_arguments(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view option = argv[i];
        if (i + 1 >= argc) return std::nullopt;
        if (option == "--second") {
            options.seconds.emplace_back(argv[++i]);
        } else if (option == "--runs") {
            options.runs = std::atoi(argv[++i]);
            if (options.runs <= 0 || options.runs > 10000) return std::nullopt;
        } else {
            return std::nullopt;
        }
    }
    if (options.seconds.empty()) return std::nullopt;
    return options;
}

// The environment of the second start: this one's, without a display.
std::vector<char*> environment_without_display() {
    std::vector<char*> env;
    for (char** e = environ; *e; ++e) {
        if (std::strncmp(*e, "DISPLAY=", 8) == 0 || std::strncmp(*e, "WAYLAND_DISPLAY=", 16) == 0) continue;
        env.push_back(*e);
    }
    env.push_back(nullptr);
    return env;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Waits until the page has registered its handler.
std::optional<std::string> wait_for_page(Reports& reports) {
    std::unique_lock lock(reports.mutex);
    if (!reports.changed.wait_for(lock, std::chrono::seconds(60), [&] { return reports.ready; }))
        return "the page did not register its handler";
    return std::nullopt;
}

// Starts the second process once with a new link and times it until the page
// has the link; answers an error text, or nothing when it went through.
std::optional<std::string> hand_off_once(const std::string& second, Reports& reports, std::vector<char*>& env,
                                         std::vector<double>& samples) {
    static int serial = 0;
    const int run = serial++;
    const std::string link = "morvane://oauth/callback?code=bench-" + std::to_string(run);
    std::vector<char*> argv{const_cast<char*>(second.c_str()), const_cast<char*>(link.c_str()), nullptr};
    pid_t pid = 0;
    const auto started = Clock::now();
    if (posix_spawn(&pid, second.c_str(), nullptr, nullptr, argv.data(), env.data()) != 0)
        return "the second start could not be spawned";
    std::optional<Clock::time_point> arrived;
    {
        std::unique_lock lock(reports.mutex);
        reports.changed.wait_for(lock, per_link_limit, [&] {
            for (const auto& [url, at] : reports.links)
                if (url == link) arrived = at;
            return arrived.has_value();
        });
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!arrived) return second + ": the link of run " + std::to_string(run) + " never reached the page";
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return second + ": the second start ended with status " + std::to_string(status);
    samples.push_back(std::chrono::duration<double, std::milli>(*arrived - started).count());
    // Lets the page's queue and the bus settle between runs.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    return std::nullopt;
}

// The runs of the programs alternate, and so does which of them goes first
// in a round, so that a change in the machine's load touches all alike.
std::optional<std::string> drive(const Options& options, Reports& reports,
                                 std::vector<std::vector<double>>& samples) {
    if (auto failure = wait_for_page(reports)) return failure;
    auto env = environment_without_display();
    const size_t programs = options.seconds.size();
    for (int round = 0; round < options.runs; ++round) {
        for (size_t k = 0; k < programs; ++k) {
            const size_t i = round % 2 ? programs - 1 - k : k;
            if (auto failure = hand_off_once(options.seconds[i], reports, env, samples[i])) return failure;
        }
    }
    for (size_t i = 0; i < programs; ++i)
        if (samples[i].size() != static_cast<size_t>(options.runs))
            return options.seconds[i] + ": " + std::to_string(samples[i].size()) + " hand-offs timed, not " +
                   std::to_string(options.runs);
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    auto options = parse_arguments(argc, argv);
    if (!options) {
        std::fputs("usage: bench_handoff --second <program> [--second <program>...] [--runs N]\n", stderr);
        return 2;
    }
    auto host = bench::host_shell("bench_handoff", argv);
    if (!host) return 1;
    Reports reports;
    mv::Platform ports = host->platform->ports();
    Watching windows(*ports.windows, reports);
    ports.windows = &windows;
    mv::App app(ports, morvane::framework_config(*host->context));
    bench::ShellHost::configure(app);

    std::vector<std::vector<double>> samples(options->seconds.size());
    std::optional<std::string> failure;
    std::thread driver([&] {
        failure = drive(*options, reports, samples);
        app.terminate();
    });

    mv::Watchdog watchdog("bench_handoff", std::chrono::duration_cast<std::chrono::seconds>(time_limit));
    (void)app.run();
    driver.join();
    if (failure) {
        std::fprintf(stderr, "bench_handoff: %s\n", failure->c_str());
        return 1;
    }
    std::printf("Hand-off of a callback link: second start spawned -> link in the page's handler\n");
    std::printf("(%d runs each, alternating; the second start has no display)\n\n", options->runs);
    std::printf("%-40s %10s %10s %10s %10s   %s\n", "second start", "median", "min", "p90", "max", "goal");
    for (size_t i = 0; i < samples.size(); ++i) {
        std::vector<double> sorted = samples[i];
        std::sort(sorted.begin(), sorted.end());
        const size_t p90 = std::min(sorted.size() - 1, static_cast<size_t>(0.9 * static_cast<double>(sorted.size())));
        const std::string name = std::filesystem::path(options->seconds[i]).filename().string();
        // The desktop starts the launcher, so its median carries the goal;
        // the shell started directly is shown beside it for comparison.
        const char* goal = name == "morvane-launch" ? "median under 60 ms (the program the desktop starts)"
                                                    : "none (for comparison)";
        std::printf("%-40s %7.1f ms %7.1f ms %7.1f ms %7.1f ms   %s\n", name.c_str(), median(sorted), sorted.front(),
                    sorted[p90], sorted.back(), goal);
    }
    return 0;
}
