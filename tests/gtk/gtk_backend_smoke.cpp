// Drives the GTK backend for real: an App over it serves a page from the
// asset scheme, the page calls commands over the channel, a second start of
// the program hands its link over, and closing windows ends the run.
//
// Needs an X display and a session bus; without DISPLAY it reports a skip.
// Run: xvfb-run -a dbus-run-session -- env NO_AT_BRIDGE=1 ./gtk_backend_smoke

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mv/app.hpp"
#include "mv/global_api.hpp"
#include "mv/forwarding_platform.hpp"
#include "mv/watchdog.hpp"
#include "mv/gtk_platform.hpp"

// The process environment, which start_second copies whole so a second start sees the same
// DISPLAY, session bus and the XDG folders that main sets.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// main returns this instead of a failure when DISPLAY is unset, so the run is counted as a skip.
constexpr int skip_exit_code = 77;
// Both the first instance and each second start are built with this same identifier, in their
// platform options and in their framework config.
constexpr const char* identifier = "com.morvane.desktop.smoke";
// serve strips this plus a slash from request URLs, and the checks expect it both as the page's
// self.origin and as the origin of the first ping call.
constexpr const char* asset_origin = "morvane-asset://localhost";
// Passed as the only argument of one second start; its scheme is listed in deep_link_schemes, and
// the checks expect it back unchanged in the OpenUrls event.
constexpr const char* deep_link = "morvane://oauth/callback?code=abc";
// Only a guard against a hang: a loaded machine can take several seconds
// for each web process start.
constexpr auto time_limit = std::chrono::seconds(90);

// Each invoke has its own try, so a failing call records its error in the report and the rest
// still run. The 300000-character string tests a large body, and the direct fetch with the key
// 'wrong' must fail as a load. The report goes out last, through done.
const char* const index_page = R"html(<!doctype html>
<meta charset="utf-8"><title>smoke</title>
<script>
(async () => {
  const invoke = window.__MVFW__.core.invoke;
  const report = { origin: self.origin };
  try { report.ping = await invoke('ping', { x: 1 }); } catch (e) { report.ping = { failed: e }; }
  try { await invoke('nope', {}); report.nope = 'resolved'; } catch (e) { report.nope = e; }
  try { report.echo = await invoke('echo', { big: 'a'.repeat(300000) }); } catch (e) { report.echo = { failed: e }; }
  try {
    await fetch('ipc://localhost/ping', { method: 'POST', body: '{"x":1}',
      headers: { 'Content-Type': 'application/json', 'X-MV-Invoke-Key': 'wrong' } });
    report.wrongKey = 'answered';
  } catch (e) { report.wrongKey = 'failed'; }
  await invoke('done', report);
})();
</script>)html";

// Page for the restored window: it has no script, so it only has to finish loading.
const char* const plain_page = "<!doctype html><meta charset=\"utf-8\"><title>plain</title>";

// The slow handler parks the responder and closes this window, so the call is still pending when
// the page goes away; the catch swallows the rejection.
const char* const slow_page = R"html(<!doctype html>
<meta charset="utf-8"><title>slow</title>
<script>window.__MVFW__.core.invoke('slow', {}).catch(() => {});</script>)html";

// Forwards everything to the real backend and shows each channel call to
// the test before the framework's gate sees it, since the framework does
// not pass the caller's origin and key on to commands.
class RecordingWindows final : public mv::ForwardingWindows {
public:
    using ForwardingWindows::ForwardingWindows;
    // Called with every channel call before it reaches the framework; when empty, calls pass
    // straight through.
    std::function<void(const mv::IpcCall&)> on_call;

private:
    // The hook sees the call by reference first, then the call is moved on to outer_.
    void on_ipc(mv::IpcCall call) override {
        if (on_call) on_call(call);
        outer_->on_ipc(std::move(call));
    }
};

mv::AssetAnswer serve(const std::string& url, const std::string& origin) {
    const std::string base = std::string(asset_origin) + "/";
    // rfind from position 0 can only match at the start, so this is a prefix test. A query or
    // fragment stays in path and leads to the 404.
    std::string path = url.rfind(base, 0) == 0 ? url.substr(base.size()) : "";
    const char* page = path == "index.html"  ? index_page
                       : path == "slow.html" ? slow_page
                       : path == "plain.html" ? plain_page
                                              : nullptr;
    if (!page) return {404, {{"Content-Type", "text/plain"}, {"Access-Control-Allow-Origin", origin}}, "not found"};
    return {200, {{"Content-Type", "text/html; charset=utf-8"}, {"Access-Control-Allow-Origin", origin}}, page};
}

// Starts this program again as a second instance, with the given arguments.
pid_t start_second(const std::vector<std::string>& args) {
    // env_text owns the strings for as long as the char* arrays point into it. The added
    // MV_SMOKE_ROLE=second is what main reads to send the child into run_second.
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
    env_text.emplace_back("MV_SMOKE_ROLE=second");
    std::vector<char*> env;
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    // Resolved through /proc, so the child is this same binary whatever argv[0] said.
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::vector<std::string> argv_text{self};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    // A spawn failure returns -1, which wait_for_child counts as a failed second start without
    // waiting.
    if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), env.data()) != 0) return -1;
    return pid;
}

// The second instance: it must hand its arguments to the running one and
// end, without ever running the framework's setup.
int run_second(int argc, char** argv) {
    mv::Watchdog watchdog("second instance", time_limit);
    mv::gtk::GtkPlatformOptions options;
    options.identifier = identifier;
    options.argc = argc;
    options.argv = argv;
    // Built with the real argc and argv, so the deep link given to this start reaches the
    // platform.
    auto platform = mv::gtk::make_platform(options);
    if (!platform) return 1;
    mv::FrameworkConfig config;
    config.identifier = identifier;
    config.deep_link_schemes = {"morvane"};
    mv::App app((*platform)->ports(), config);
    // Fails on purpose: reaching this setup means the start did not hand over but ran as a full
    // instance.
    app.set_setup([](mv::App&) -> mv::Result<void> { return mv::error("the second start did not hand over"); });
    // This code becomes the process exit status, which wait_for_child requires to be 0.
    return app.run();
}

// Prints one ok or FAIL line per check and counts the failures; main exits with 1 if any were
// counted.
struct Check {
    int failures = 0;
    void operator()(bool ok, const std::string& what) {
        std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
        if (!ok) ++failures;
    }
};

// Reads the file whole, in binary; a missing file gives an empty string rather than an error.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

// Either runs as the second instance, or builds one App over the GTK platform and chains its
// stages through callbacks. The main page and its calls come first, then the restored window, the
// slow window, a second start with a link, one without, and two closes of main, which end app.run.
// All checks run after that.
int main(int argc, char** argv) {
    const auto started = Clock::now();
    // Checked first, so a headless run exits before touching GTK; second starts inherit DISPLAY
    // and pass this too.
    if (!std::getenv("DISPLAY")) {
        std::puts("skipped: no X display (DISPLAY is not set)");
        return skip_exit_code;
    }
    if (const char* role = std::getenv("MV_SMOKE_ROLE"); role && std::string(role) == "second")
        return run_second(argc, argv);

    // Fresh data, configuration and cache folders, which second instances
    // inherit.
    std::string scratch_template = (std::filesystem::temp_directory_path() / "mv-gtk-smoke-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place; if no folder can be made, the run ends with 1.
    if (!mkdtemp(scratch_template.data())) return 1;
    const std::filesystem::path scratch = scratch_template;
    // The overwrite flag 1 replaces any value inherited from the caller's session.
    setenv("XDG_DATA_HOME", (scratch / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (scratch / "config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (scratch / "cache").c_str(), 1);

    int exit_code = -1;
    Check check;
    {
        // Lives until the end of the block, so it covers building, running and checking but not
        // the removal of the scratch folder.
        mv::Watchdog watchdog("gtk_backend_smoke", time_limit);
        mv::gtk::GtkPlatformOptions options;
        options.identifier = identifier;
        // Only the program name is passed, so this start has no launch links, which the
        // launch_urls check expects.
        options.argc = 1;
        options.argv = argv;
        auto made = mv::gtk::make_platform(options);
        check(made.has_value(), "the platform is built");
        if (!made) return 1;
        mv::Platform ports = (*made)->ports();
        // The wrapper replaces the real windows port before the App is built from ports, so every
        // channel call passes through on_call.
        RecordingWindows windows(*ports.windows);
        ports.windows = &windows;

        auto since_start = [started] {
            return std::chrono::duration<double, std::milli>(Clock::now() - started).count();
        };
        // What the run observed; touched on the main thread only, except
        // where an atomic says otherwise.
        struct Seen {
            // Milliseconds since main() began; printed at the end only when all three were
            // recorded.
            std::optional<double> setup_ms, first_asset_ms, first_call_ms;
            std::optional<std::string> ping_origin, ping_key, ping_label;
            mv::Json ping_args, report;
            std::vector<std::string> navigations;
            bool load_started = false, load_finished = false;
            int main_close_requests = 0;
            bool main_kept_after_first_close = false;
            bool slow_destroyed = false, main_destroyed = false;
            // Set on a worker thread, hence atomic.
            std::atomic<bool> slow_answered{false};
            std::vector<std::string> opened;
            bool reopened = false;
            std::vector<std::string> launch_urls;
            // Updated by wait_for_child's worker threads and polled after run returns.
            std::atomic<int> second_exits{0}, second_failures{0};
            std::optional<mv::WindowGeometry> restored;
        } seen;

        mv::FrameworkConfig config;
        config.identifier = identifier;
        config.product_name = "Morvane";
        config.deep_link_schemes = {"morvane"};
        config.global_api_scripts = mv::global_api_scripts();
        // Records only the first asset request's time, then serves as usual.
        config.serve_asset = [&](const std::string& url, const std::string& origin) {
            if (!seen.first_asset_ms) seen.first_asset_ms = since_start();
            return serve(url, origin);
        };

        mv::App app(ports, config);
        // Kept to compare with the key that the page's ping actually carried.
        const std::string key = app.invoke_key();
        // Only the first ping is recorded; a missing origin or key becomes "(none)", which then
        // fails its check visibly.
        windows.on_call = [&](const mv::IpcCall& call) {
            if (!seen.first_call_ms) seen.first_call_ms = since_start();
            if (call.command == "ping" && !seen.ping_origin) {
                seen.ping_origin = call.origin.value_or("(none)");
                seen.ping_key = call.invoke_key.value_or("(none)");
                seen.ping_label = call.window_label;
            }
        };

        // Waits on a worker thread so the main loop keeps running during the hand-over. A clean
        // exit needs a valid pid, waitpid returning that pid, and a normal exit with status 0.
        // second_exits counts every child, clean or not.
        auto wait_for_child = [&](pid_t pid) {
            app.spawn([&seen, pid] {
                int status = 0;
                const bool clean = pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
                                   WEXITSTATUS(status) == 0;
                if (!clean) seen.second_failures.fetch_add(1);
                seen.second_exits.fetch_add(1);
            });
        };

        // Shared so that the worker in the w-slow handler holds its own reference; the responder
        // stays unanswered until that worker resolves it.
        std::shared_ptr<std::optional<mv::Responder>> slow_responder = std::make_shared<std::optional<mv::Responder>>();

        app.set_setup([&](mv::App& a) -> mv::Result<void> {
            seen.setup_ms = since_start();
            seen.launch_urls = a.launch_urls();
            mv::WindowBuilder main_window;
            main_window.label = "main";
            main_window.path = "index.html";
            main_window.title = "Smoke";
            main_window.width = 640;
            main_window.height = 480;
            main_window.min_width = 320;
            main_window.min_height = 240;
            // Allows every navigation; the first one recorded must be the start address.
            main_window.on_navigation = [&](mv::App&, const std::string& url) {
                seen.navigations.push_back(url);
                return true;
            };
            main_window.on_page_load = [&](mv::App&, const mv::WindowRef&, const std::string& url,
                                           mv::LoadEvent event) {
                // Only loads of index.html count, and each event sets its own flag.
                if (url != std::string(asset_origin) + "/index.html") return;
                (event == mv::LoadEvent::Started ? seen.load_started : seen.load_finished) = true;
            };
            // A failed build becomes a failed setup carrying the build's error text.
            auto built = a.build_window(std::move(main_window));
            if (!built) return mv::error(built.error());
            return {};
        });

        app.on_command([&](mv::CommandRequest& request) {
            if (request.name == "ping") {
                seen.ping_args = request.args;
                // Answers {pong: x + 1}; the page's {x: 1} gives {pong: 2}, as checked, and a
                // missing x counts as 0.
                std::move(request.responder).resolve(mv::Json{{"pong", request.args.value("x", 0) + 1}});
                return true;
            }
            if (request.name == "echo") {
                const auto& big = request.args["big"];
                // Answers only the length, so a 300000-character string comes back as 300000;
                // anything that is not a string answers 0.
                std::move(request.responder).resolve(big.is_string() ? big.get<std::string>().size() : 0);
                return true;
            }
            if (request.name == "done") {
                seen.report = request.args;
                std::move(request.responder).resolve(true);
                // Next: a window that finds a remembered state.
                app.post([&] {
                    mv::WindowBuilder restored;
                    restored.label = "w-restored";
                    restored.path = "plain.html";
                    restored.title = "Restored";
                    restored.parent = "main";
                    restored.on_page_load = [&](mv::App& a, const mv::WindowRef& w, const std::string&,
                                                mv::LoadEvent event) {
                        if (event != mv::LoadEvent::Finished) return;
                        // Reads the geometry the real backend reports once the page has finished,
                        // for the check against the saved 500x400 at 30,40.
                        if (auto g = windows.geometry(w.label())) seen.restored = *g;
                        // The close is posted instead of being done inside the load callback.
                        a.post([&a] {
                            if (auto w = a.window("w-restored")) (void)w->close();
                        });
                    };
                    (void)app.build_window(std::move(restored));
                });
                return true;
            }
            if (request.name == "slow") {
                // The responder is parked unanswered, and the close is posted, so the window goes
                // away while its call is still open.
                slow_responder->emplace(std::move(request.responder));
                app.post([&app] {
                    if (auto w = app.window("w-slow")) (void)w->close();
                });
                return true;
            }
            // Unknown names return false; the checks expect the page's nope call to reject with
            // 'Command nope not found'.
            return false;
        });

        app.on_window_event([&](mv::App& a, const mv::WindowEvent& event) {
            if (event.kind == mv::WindowEventKind::CloseRequested && event.label == "main") {
                // The first close of the main window is refused; the next
                // one goes ahead.
                if (++seen.main_close_requests == 1) {
                    *event.prevent_close = true;
                    // Posted to run after this event returns: it records whether main still
                    // exists, then closes it again. That is the second request, and it goes ahead.
                    a.post([&a, &seen] {
                        seen.main_kept_after_first_close = a.window("main").has_value();
                        if (auto w = a.window("main")) (void)w->close();
                    });
                }
                return;
            }
            if (event.kind == mv::WindowEventKind::Destroyed && event.label == "main") seen.main_destroyed = true;
            // The restored window's end starts the slow-window stage.
            if (event.kind == mv::WindowEventKind::Destroyed && event.label == "w-restored") {
                // Next: a window whose command is still open when the
                // window goes away.
                a.post([&a] {
                    mv::WindowBuilder slow;
                    slow.label = "w-slow";
                    slow.path = "slow.html";
                    slow.title = "Slow";
                    (void)a.build_window(std::move(slow));
                });
            }
            if (event.kind == mv::WindowEventKind::Destroyed && event.label == "w-slow") {
                seen.slow_destroyed = true;
                // Answer the closed window's command from another thread,
                // after its web view is gone; then try a second start.
                a.spawn([&a, &seen, &wait_for_child, slow_responder] {
                    // The pause lets the web view be torn down before the late answer.
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    // Resolves only if a responder was parked; reset drops it either way.
                    if (*slow_responder) std::move(**slow_responder).resolve("late");
                    slow_responder->reset();
                    seen.slow_answered = true;
                    // Posted, so the second start and its wait are begun from the main thread.
                    a.post([&wait_for_child] { wait_for_child(start_second({deep_link})); });
                });
            }
        });

        app.on_run_event([&](mv::App& a, const mv::RunEvent& event) {
            // Fires when the deep-link start hands over. It then starts another instance with no
            // arguments, which is expected to arrive as Reopen.
            if (event.kind == mv::RunEventKind::OpenUrls) {
                seen.opened = event.urls;
                wait_for_child(start_second({}));
            }
            if (event.kind == mv::RunEventKind::Reopen) {
                seen.reopened = true;
                // Closing main here begins the refused-then-allowed close that ends the run.
                if (auto w = a.window("main")) (void)w->close();
            }
        });

        // A remembered state for one window, as an earlier run would have
        // left it; the run starts by reading it.
        std::filesystem::create_directories(app.data_dir());
        // Written before run: the w-restored entry says 500x400 at 30,40, undecorated and not
        // visible, and the check still expects the window to be shown.
        std::ofstream(app.data_dir() / ".window-state.json")
            << R"({"w-restored":{"width":500,"height":400,"x":30,"y":40,"maximized":false,)"
               R"("visible":false,"decorated":false,"fullscreen":false}})";

        // Opening a link is carried to the main thread and reports its
        // failure as a value.
        std::promise<std::string> opened_promise;
        std::future<std::string> opened_link = opened_promise.get_future();
        // Called from a worker thread; on failure done.error() carries the text. The scheme
        // mv-smoke-no-handler is one that nothing is expected to handle.
        app.spawn([&app, &opened_promise] {
            auto done = app.open_url("mv-smoke-no-handler:x");
            opened_promise.set_value(done ? "opened" : done.error());
        });

        // Blocks until the run ends; the wait that follows is given up as soon as any second start
        // fails.
        exit_code = app.run();
        // The second starts are waited for on worker threads; their exits
        // may trail the end of the run a little.
        while (seen.second_exits.load() < 2 && !seen.second_failures.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));

        // The run is expected to end with 0 once main, the last window, is destroyed.
        check(exit_code == 0, "the run ends with code 0 when the last window is destroyed (got " +
                                  std::to_string(exit_code) + ")");
        check(seen.launch_urls.empty(), "a start without links has no launch links");
        check(seen.ping_origin == std::string(asset_origin),
              "the call carries the asset origin (got " + seen.ping_origin.value_or("nothing") + ")");
        check(seen.ping_key == key, "the call carries this run's invoke key");
        check(seen.ping_label == std::string("main"), "the call names its window");
        check(seen.ping_args == mv::Json{{"x", 1}}, "the arguments arrive as sent: " + seen.ping_args.dump());
        check(seen.report.value("origin", "") == asset_origin, "the page is served from the asset origin");
        check(seen.report.value("ping", mv::Json()) == mv::Json{{"pong", 2}},
              "the page receives the answer: " + seen.report.value("ping", mv::Json()).dump());
        check(seen.report.value("nope", mv::Json()) == "Command nope not found",
              "a refused call rejects with its text: " + seen.report.value("nope", mv::Json()).dump());
        check(seen.report.value("echo", mv::Json()) == 300000,
              "a 300 KB body arrives whole: " + seen.report.value("echo", mv::Json()).dump());
        // The fetch with the wrong key is expected to reject, which the page records as 'failed'.
        check(seen.report.value("wrongKey", "") == "failed",
              "a call with a wrong key ends as a failed load: " + seen.report.value("wrongKey", mv::Json()).dump());
        check(!seen.navigations.empty() && seen.navigations.front() == std::string(asset_origin) + "/index.html",
              "the navigation hook sees the start address");
        check(seen.load_started && seen.load_finished, "the page load reports started and finished");
        // Passes only if the late resolve on the worker thread ran to its end.
        check(seen.slow_destroyed && seen.slow_answered, "a command answered after its window is gone does no harm");
        check(seen.opened == std::vector<std::string>{deep_link},
              "a second start hands its link to the running program");
        check(seen.reopened, "a second start without links reopens the running program");
        check(seen.second_exits == 2 && seen.second_failures == 0, "both second starts end cleanly");
        check(seen.main_close_requests == 2 && seen.main_kept_after_first_close,
              "a refused close keeps the window; the next close goes ahead");
        check(seen.main_destroyed, "the destruction of the window is reported");
        // value_or gives zeros, so the message can still be built when nothing was recorded.
        const mv::WindowGeometry restored = seen.restored.value_or(mv::WindowGeometry{});
        check(seen.restored && restored.width == 500 && restored.height == 400 && restored.x == 30 &&
                  restored.y == 40 && !restored.decorated && restored.visible,
              "a remembered size, position and frame come back, and the window is shown: " +
                  std::to_string(restored.width) + "x" + std::to_string(restored.height) + "+" +
                  std::to_string(restored.x) + "+" + std::to_string(restored.y));
        // Called after the run, directly on the wrapper, which forwards to the real windows port.
        auto unknown = windows.show("nope");
        check(!unknown && unknown.error() == "no window labelled nope", "an unknown label is an error value");
        // Waits at most 5 seconds; "no answer" marks a future that never became ready.
        const bool link_done = opened_link.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
        const std::string link_result = link_done ? opened_link.get() : "no answer";
        // Any non-empty error text passes; only "opened" or an empty text fails.
        check(link_done && link_result != "opened" && !link_result.empty(),
              "a link no program handles fails with an error value: " + link_result);

        // Parsed without exceptions, so a missing or broken file fails the check below instead of
        // throwing.
        const mv::Json state =
            mv::Json::parse(read_file(app.data_dir() / ".window-state.json"), nullptr, false);
        const mv::Json main_state = state.is_object() ? state.value("main", mv::Json()) : mv::Json();
        // Written during the run: main was built at 640x480, and the saved inner size must match.
        check(main_state.is_object() && main_state.value("width", 0) == 640 && main_state.value("height", 0) == 480,
              "the remembered inner size is the one the window was built with: " + main_state.dump());

        if (seen.setup_ms && seen.first_asset_ms && seen.first_call_ms)
            std::printf("after main(): setup step %.0f ms, first page request %.0f ms, first command call %.0f ms\n",
                        *seen.setup_ms, *seen.first_asset_ms, *seen.first_call_ms);
    }
    std::error_code ec;
    // The error_code form keeps a failed removal from throwing before the summary is printed.
    std::filesystem::remove_all(scratch, ec);
    std::printf("%s: %d failed\n", check.failures ? "FAILED" : "passed", check.failures);
    // 1 if any check failed; the skip code is returned only earlier, when DISPLAY is unset.
    return check.failures ? 1 : 0;
}
