#pragma once

// The framework's application object: windows by label, the run and window
// events, managed state, the command channel with its gate, the main thread
// and the worker pool. The shell talks only to this; the platform's ports
// stay behind it.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include <nlohmann/json.hpp>

#include "mv/access.hpp"
#include "mv/component.hpp"
#include "mv/memory.hpp"
#include "mv/platform.hpp"
#include "mv/responder.hpp"
#include "mv/result.hpp"
#include "mv/unique_function.hpp"
#include "mv/window_facts.hpp"

namespace mv {

class App;

// An event payload that listeners can keep without copying it.
using SharedJson = std::shared_ptr<const Json>;

class WorkerPool;

// The framework's own version, as the "app" component tells it to pages.
inline constexpr std::string_view framework_version = "0.9.0";

// Event names: 1 to 256 of A-Z, a-z, 0-9, "-", "/", ":" and "_".
bool valid_event_name(std::string_view name);

// The exit code that relaunches the program instead of ending it.
inline constexpr int restart_exit_code = 2147483647;

// A window handle by label. Operations on a window that no longer exists
// fail with an error value. Safe to use from any thread: calls off the main
// thread are carried to it and waited for.
class WindowRef {
public:
    WindowRef(App* app, std::string label) : app_(app), label_(std::move(label)) {}
    const std::string& label() const { return label_; }

    Result<void> show() const;
    Result<void> hide() const;
    Result<void> unminimize() const;
    Result<void> set_focus() const;
    Result<bool> is_visible() const;
    Result<void> set_title(const std::string& title) const;
    Result<std::string> title() const;
    Result<void> close() const;
    // Ends the window at once, without a close request: for windows the
    // program itself ends, which neither a refusal nor a modal dialog's grab
    // may keep open.
    Result<void> destroy() const;
    Result<void> navigate(const std::string& url) const;
    Result<void> eval(const std::string& script) const;

private:
    App* app_;
    std::string label_;
};

enum class WindowEventKind { CloseRequested, Destroyed };

struct WindowEvent {
    WindowEventKind kind;
    std::string label;
    // With CloseRequested: set to keep the window open.
    bool* prevent_close = nullptr;
};

enum class RunEventKind { Ready, ExitRequested, Exit, Reopen, OpenUrls };

struct RunEvent {
    RunEventKind kind;
    std::optional<int> exit_code;        // ExitRequested / Exit
    bool* prevent_exit = nullptr;        // ExitRequested: set to hold the exit back
    std::vector<std::string> urls;       // OpenUrls
};

// One command from a page for the shell's dispatcher.
struct CommandRequest {
    std::string name;
    Json args;
    std::string window_label;
    std::string webview_label;
    Responder responder;
};

using NavigationHook = std::function<bool(App&, const std::string& url)>;
using PageLoadHook = std::function<void(App&, const WindowRef& webview, const std::string& url, LoadEvent)>;

// Everything a web client window is built from.
struct WindowBuilder {
    std::string label;
    std::string path;                    // inside the asset origin, without leading "/"
    std::string title;
    int width = 800, height = 600, min_width = 0, min_height = 0;
    std::vector<std::string> init_scripts;
    NavigationHook on_navigation;
    PageLoadHook on_page_load;
    bool native_drag_drop = true;
    bool https_scheme = false;
    bool background_throttling = true;
    // Windows outside the web client (the sign-in window) load a full URL.
    std::optional<std::string> external_url;
    bool ephemeral = false;
    std::optional<std::string> parent;
};

// What the framework takes from the compiled-in context.
struct FrameworkConfig {
    std::string identifier;
    std::string product_name;
    std::string version;
    // The kind of package the application was installed from, when one
    // tells it; none for a plain installed folder.
    std::optional<std::string> bundle_type;
    std::string asset_scheme = "morvane-asset";
    std::string ipc_scheme = "ipc";
    std::vector<std::string> global_api_scripts;   // core first, then components
    std::function<AssetAnswer(const std::string& url, const std::string& origin)> serve_asset;
    const AccessAuthority* authority = nullptr;
    // Window labels whose state is not remembered.
    std::vector<std::string> window_state_excluded;
    std::string window_state_file = ".window-state.json";
    // Links the deep-link component hands on: only those of these schemes.
    std::vector<std::string> deep_link_schemes;
    // The default window icon, 8-bit RGBA, square.
    std::vector<unsigned char> default_icon_rgba;
    int default_icon_size = 0;
    // A fixed invoke key in place of the random one of each run. Only test
    // builds set it, so that a page the shell did not inject its scripts
    // into (a frame of another origin) can carry a valid key and show what
    // the gate does with it; a fixed key known outside the process would
    // let any page reach the channel. Unset or empty: a random key.
    std::optional<std::string> fixed_invoke_key;
};

class App final : private ApplicationEvents, private WindowEvents, private MenuEvents {
public:
    App(Platform platform, FrameworkConfig config);
    ~App() override;
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // Configuration, before run().
    void on_run_event(std::function<void(App&, const RunEvent&)> callback) { run_callback_ = std::move(callback); }
    void on_window_event(std::function<void(App&, const WindowEvent&)> listener) { window_listener_ = std::move(listener); }
    // `knows` tells whether a name is one the handler serves; the channel asks
    // it before it reads the arguments, so that an unknown name is answered
    // as not found whatever its body holds. Without it every name that
    // reaches the handler counts as known until the handler declines it.
    void on_command(std::function<bool(CommandRequest&)> handler,
                    std::function<bool(std::string_view)> knows = {}) {
        command_handler_ = std::move(handler);
        command_known_ = std::move(knows);
    }
    void set_setup(std::function<Result<void>(App&)> setup) { setup_ = std::move(setup); }
    // Adds a component that pages reach as "plugin:<name>|<command>" when a
    // rule grants it; fails when one of that name exists.
    Result<void> register_component(Component component) { return components_.add(std::move(component)); }
    const ComponentRegistry& components() const { return components_; }
    // The builder of the application menu, called once by build().
    void set_menu_builder(std::function<Result<MenuBar>(App&)> builder) { menu_builder_ = std::move(builder); }
    // Called on the main thread with the id of a chosen ordinary menu item.
    void on_menu_event(std::function<void(App&, const std::string&)> listener) { menu_listener_ = std::move(listener); }
    // Decides, on whichever thread another start's links arrive, whether
    // the running program takes them; the other start is told the answer.
    // The hold it gives out travels with the links: the deep-link event's
    // payload keeps it until its last share is let go. Without it every
    // offer is taken.
    void set_link_admission(std::function<LinkAdmission(const std::vector<std::string>&)> admit) {
        link_admission_ = std::move(admit);
    }

    template <class T>
    void manage(std::shared_ptr<T> state) {
        std::lock_guard lock(state_mutex_);
        states_[std::type_index(typeid(T))] = std::move(state);
    }
    // The managed record of a type, or null when none is managed.
    template <class T>
    T* find_state() const {
        std::lock_guard lock(state_mutex_);
        auto it = states_.find(std::type_index(typeid(T)));
        return it == states_.end() ? nullptr : static_cast<T*>(it->second.get());
    }
    template <class T>
    T& state() const {
        std::lock_guard lock(state_mutex_);
        return *static_cast<T*>(states_.at(std::type_index(typeid(T))).get());
    }

    // Builds the application on the main thread before run(): calls the
    // menu builder and installs its menu. Fails with the builder's or the
    // menu's error; the caller ends start-up then.
    Result<void> build();

    // Runs the setup step, then the main loop until the application exits.
    // Answers the exit code; a failing setup step answers 1 after writing
    // its error to standard error.
    int run();

    // Windows (any thread).
    Result<WindowRef> build_window(WindowBuilder builder);
    // Main thread, before run(): starts loading the page of a window that
    // the setup step will build with an equal builder, so that the engine
    // starts its work while the application itself is still being set up.
    // The window itself is made, shown and reported only by build_window;
    // a builder that turns out different there simply loads afresh.
    void prepare_window(WindowBuilder builder);
    std::optional<WindowRef> window(const std::string& label);
    std::vector<std::string> window_labels();
    void show_application();

    // The menu (any thread): sets the text of one element of the installed
    // menu, on the main thread, and waits for it.
    Result<void> set_menu_text(MenuHandle handle, const std::string& text);

    // Launch at login (any thread).
    LoginItemStatus login_item_status();
    Result<void> register_login_item();
    Result<void> unregister_login_item();

    // Exit with a code through the exit request, which can be held back.
    void exit(int code);
    // Ends the main loop at once, without an exit request.
    void terminate();

    // Threads.
    bool on_main_thread() const { return platform_.application->on_main_thread(); }
    void post(Task task);
    void spawn(Task task);
    // Lets go of `held` on a worker, then gives the memory freed back to the
    // system: for what a large hand-over leaves behind, whose freeing costs
    // in proportion to its size and would otherwise stay with the process.
    template <class T>
    void let_go_large(T held) {
        spawn([held = std::move(held)]() mutable {
            { T gone = std::move(held); }
            give_back_memory();
        });
    }
    template <class F>
    auto run_on_main(F&& f) -> decltype(f());

    // Application events (named, with a JSON payload). Native listeners
    // are called on the emitting thread, in the order they were added;
    // every page listener of the event, in any window, gets it on the main
    // thread.
    void listen(const std::string& event, std::function<void(const Json&)> handler);
    // A listener that keeps the payload beyond the call: it gets a share of
    // the payload instead of copying it, so that keeping a large one costs
    // the emitting thread nothing in proportion to its size.
    void listen_shared(const std::string& event, std::function<void(const SharedJson&)> handler);
    void emit(const std::string& event, const Json& payload);
    void emit_shared(const std::string& event, const SharedJson& payload);
    // Only the page listeners in the window `target`.
    void emit_to(const std::string& target, const std::string& event, const Json& payload);
    // A page's listener: its page-side handler number in the window's
    // current document. Answers the listener's id; fails when the window
    // already holds the most listeners one page may have. A window's page
    // listeners end with its document.
    Result<std::uint64_t> listen_page(const std::string& window, const std::string& event, std::uint64_t handler);
    void unlisten_page(const std::string& window, const std::string& event, std::uint64_t id);

    // What pages may learn of windows and monitors (any thread); a window
    // that does not exist is an error.
    Result<WindowFacts> window_facts(const std::string& label);
    Result<std::vector<MonitorFacts>> monitors();
    Result<Point> cursor_position();
    Result<void> toggle_maximize(const std::string& label);

    // Components.
    Result<void> open_url(const std::string& url);        // the opener
    std::vector<std::string> launch_urls() const;         // deep links
    std::optional<std::string> default_https_handler_name();
    std::optional<std::string> executable_path() const;
    std::filesystem::path data_dir() const;
    std::filesystem::path config_dir() const;
    // The user's preferred languages, most preferred first; nothing when the
    // desktop states none. Any thread.
    std::optional<std::vector<std::string>> preferred_languages() const;
    Result<std::optional<std::string>> secret_lookup(const std::string& service, const std::string& account);
    Result<void> secret_store(const std::string& service, const std::string& account, const std::string& value);
    Result<void> secret_clear(const std::string& service, const std::string& account);
    // Shows the save dialog above the window labelled `parent` on the main
    // thread and waits for the user's choice: nothing when cancelled, else
    // the path or an error. Must not be called on the main thread.
    std::optional<Result<std::string>> save_dialog(const std::string& proposed_name,
                                                   std::optional<std::string> parent);
    // Saves a file the user chose as the desktop's editors save it (see
    // DocumentsPort::save). Must not be called on the main thread.
    Result<void> save_document(const std::filesystem::path& path, std::string_view text);
    // Shows a message dialog on the main thread and waits for the answer:
    // the label of the pressed button, or nothing when it was closed or went
    // away without one (a dialog with a cancel button counts that as its
    // cancel answer). Must not be called on the main thread.
    std::optional<std::string> message_dialog(const MessageDialog& dialog);
    // Runs the update's swap helper with administrator rights and waits
    // (any thread but the main thread).
    Result<void> swap_as_administrator(const std::filesystem::path& helper, const std::vector<std::string>& arguments);

    // Notifications (any thread). The identity is fixed once, before the
    // first notification: the product name, and the installed desktop entry
    // when the program runs as the installed application.
    void set_notification_identity(std::optional<std::string> desktop_entry);
    // Posts and blocks until the user answered the notification or it went
    // away; `posted` runs as soon as the desktop took it. Belongs on a
    // thread of its own.
    Result<NotificationResponse> post_notification_and_wait(const Notification& notification,
                                                            UniqueFunction<void()> posted);
    // Posts without following the notification; blocks until the desktop
    // took it, or until `deadline` at the latest.
    Result<void> post_notification(const Notification& notification, std::chrono::steady_clock::time_point deadline);

    const FrameworkConfig& config() const { return config_; }
    const std::string& invoke_key() const { return invoke_key_; }
    std::string asset_origin() const { return config_.asset_scheme + "://localhost"; }
    Platform& platform() { return platform_; }

    // The command channel's entry; public for tests and benchmarks.
    void handle_ipc(IpcCall call) { on_ipc(std::move(call)); }

private:
    friend class WindowRef;

    void on_menu_item(const std::string& id) override;
    void on_menu_quit() override;

    bool on_close_requested(const std::string& label) override;
    void on_destroyed(const std::string& label) override;
    void on_geometry(const std::string& label, const WindowGeometry& geometry) override;
    bool on_navigation(const std::string& label, const std::string& url) override;
    void on_page_load(const std::string& label, const std::string& url, LoadEvent event) override;
    void on_ipc(IpcCall call) override;
    bool accepts_invoke_key(const std::optional<std::string>& key) const override;
    AssetAnswer on_asset(const std::string& url, const std::string& origin) override;
    void on_reopen() override;
    void on_end_requested() override;
    LinkAdmission on_links_offered(const std::vector<std::string>& urls) override;
    void on_open_urls(std::vector<std::string> urls, LinkHold hold) override;

    std::vector<std::string> deep_links(std::vector<std::string> urls) const;
    // A hand-over of links: the deep links among them, and the payload of
    // the deep-link event made of them, which keeps the hand-over's hold.
    struct HandedLinks {
        std::vector<std::string> urls;
        SharedJson payload;
    };
    struct LinkBatch {
        std::vector<std::string> urls;
        LinkHold hold;
    };
    HandedLinks prepare_links(LinkBatch batch) const;
    void hand_on_links(HandedLinks links);
    void prepare_next_links();
    void request_exit(std::optional<int> code);
    void finish_exit(int code);
    Result<void> build_window_on_main(WindowBuilder builder);
    WindowSpec window_spec(WindowBuilder& builder);
    void load_window_state();
    void save_window_state();

    Platform platform_;
    FrameworkConfig config_;
    std::string invoke_key_;
    std::unique_ptr<WorkerPool> workers_;

    std::function<void(App&, const RunEvent&)> run_callback_;
    std::function<void(App&, const WindowEvent&)> window_listener_;
    std::function<bool(CommandRequest&)> command_handler_;
    std::function<bool(std::string_view)> command_known_;
    std::function<Result<void>(App&)> setup_;
    std::function<Result<MenuBar>(App&)> menu_builder_;
    std::function<void(App&, const std::string&)> menu_listener_;
    std::function<LinkAdmission(const std::vector<std::string>&)> link_admission_;

    mutable std::mutex state_mutex_;
    std::map<std::type_index, std::shared_ptr<void>> states_;

    std::mutex listeners_mutex_;
    // Each listener is either plain or sharing; one list keeps their order.
    struct Listener {
        std::function<void(const Json&)> plain;
        std::function<void(const SharedJson&)> shared;
    };
    std::multimap<std::string, Listener> listeners_;
    void call_listeners(const std::string& event, const Json& payload, SharedJson shared);
    struct PageListener {
        std::string window;
        std::string event;
        std::uint64_t handler;
    };
    std::map<std::uint64_t, PageListener> page_listeners_;   // by id
    std::uint64_t next_listener_id_ = 1;
    void deliver_to_pages(const std::string& event, const Json& payload, const std::string* target);
    void forget_page_listeners(const std::string& window);

    ComponentRegistry components_;
    GuardedAuthority authority_;

    // Main thread only: large hand-overs of links waiting to be prepared on
    // a worker, oldest first, and whether one is being prepared.
    std::deque<LinkBatch> link_batches_;
    bool preparing_links_ = false;

    // Main thread only.
    struct Hooks {
        NavigationHook navigation;
        PageLoadHook page_load;
    };
    std::map<std::string, Hooks> hooks_;
    std::map<std::string, WindowGeometry> window_states_;
    bool exiting_ = false;
    // Set once the program runs as the running instance, not a hand-over.
    bool launched_ = false;
};

template <class F>
auto App::run_on_main(F&& f) -> decltype(f()) {
    using R = decltype(f());
    if (on_main_thread()) return f();
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::optional<std::conditional_t<std::is_void_v<R>, bool, R>> out;
    post([&]() {
        if constexpr (std::is_void_v<R>) {
            f();
            out.emplace(true);
        } else {
            out.emplace(f());
        }
        std::lock_guard lock(m);
        done = true;
        cv.notify_one();
    });
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return done; });
    if constexpr (!std::is_void_v<R>) return std::move(*out);
}

}  // namespace mv
