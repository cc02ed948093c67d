#include "mv/gtk_platform.hpp"
#include "mv/secret_store.hpp"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cassert>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "gobject_ptr.hpp"
#include "uri_scheme.hpp"

namespace mv::gtk {

namespace {

// Posted tasks and pending channel requests check this before they touch the
// platform, which may have been torn down while they waited in the loop.
struct Lifeline {
    std::atomic<bool> alive{true};
};

struct PostedTask {
    Task task;
    std::shared_ptr<Lifeline> lifeline;
};

gboolean run_posted(gpointer data) noexcept {
    auto* job = static_cast<PostedTask*>(data);
    if (job->lifeline->alive.load()) job->task();
    return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) noexcept { delete static_cast<PostedTask*>(data); }

// When a handler runs relative to the signal's own default handler.
enum class Stage { BeforeDefault, AfterDefault };

template <class Handler>
gulong connect(gpointer instance, const char* signal, Handler* handler, gpointer data,
               Stage stage = Stage::BeforeDefault) {
    return g_signal_connect_data(instance, signal, reinterpret_cast<GCallback>(handler), data, nullptr,
                                 stage == Stage::AfterDefault ? G_CONNECT_AFTER : GConnectFlags(0));
}

void disconnect_all(gpointer instance, std::vector<gulong>& ids) {
    for (gulong id : ids) {
        if (g_signal_handler_is_connected(instance, id)) g_signal_handler_disconnect(instance, id);
    }
    ids.clear();
}

std::optional<std::string> header_value(SoupMessageHeaders* headers, const char* name) {
    if (!headers) return std::nullopt;
    const char* value = soup_message_headers_get_one(headers, name);
    if (!value) return std::nullopt;
    return std::string(value);
}

std::optional<std::filesystem::path> read_executable_link() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || path.empty()) return std::nullopt;
    return path;
}

// A remembered position is used only when the window would land at least
// partly on a monitor that is connected now; otherwise the window manager
// places it, so a window saved on a detached screen does not open out of
// reach.
bool lies_on_a_monitor(const GdkRectangle& area) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return false;
    const int count = gdk_display_get_n_monitors(display);
    for (int i = 0; i < count; ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        if (!monitor) continue;
        GdkRectangle workarea;
        gdk_monitor_get_workarea(monitor, &workarea);
        if (gdk_rectangle_intersect(&area, &workarea, nullptr)) return true;
    }
    return false;
}

}  // namespace

class GtkPlatformImpl final : public GtkPlatform {
public:
    explicit GtkPlatformImpl(const GtkPlatformOptions& options);
    ~GtkPlatformImpl() override;
    GtkPlatformImpl(const GtkPlatformImpl&) = delete;
    GtkPlatformImpl& operator=(const GtkPlatformImpl&) = delete;

    void set_events(PlatformEvents* events) override { events_ = events; }
    void post(Task task) override;
    bool on_main_thread() const override { return std::this_thread::get_id() == main_thread_; }
    int run() override;
    void quit(int code) override;

    Result<void> create_window(const WindowSpec& spec) override;
    bool has_window(const std::string& label) const override { return windows_.count(label) != 0; }
    std::vector<std::string> window_labels() const override;
    Result<void> show(const std::string& label) override;
    Result<void> hide(const std::string& label) override;
    Result<void> unminimize(const std::string& label) override;
    Result<void> focus(const std::string& label) override;
    Result<bool> is_visible(const std::string& label) const override;
    Result<void> set_title(const std::string& label, const std::string& title) override;
    Result<std::string> title(const std::string& label) const override;
    Result<void> close(const std::string& label) override;
    Result<void> navigate(const std::string& label, const std::string& url) override;
    Result<void> evaluate_script(const std::string& label, const std::string& script) override;
    Result<WindowGeometry> geometry(const std::string& label) const override;
    void show_application() override;

    Result<void> open_url(const std::string& url) override;
    std::optional<std::string> default_https_handler_name() override;
    std::optional<std::string> executable_path() const override;
    std::filesystem::path data_dir() const override;
    std::filesystem::path config_dir() const override;
    void set_notification_identity(const std::string& identity) override;
    std::string notification_identity() const override;
    std::vector<std::string> launch_urls() const override;
    void relaunch() override;
    Result<std::optional<std::string>> secret_lookup(const std::string& service, const std::string& account) override {
        return secret::lookup(service, account);
    }
    Result<void> secret_store(const std::string& service, const std::string& account,
                              const std::string& value) override {
        return secret::store(service, account, value);
    }
    Result<void> secret_clear(const std::string& service, const std::string& account) override {
        return secret::clear(service, account);
    }
    void save_dialog(const std::string& proposed_name,
                     UniqueFunction<void(std::optional<Result<std::string>>)> done) override;
    void set_default_icon(const std::vector<unsigned char>& rgba, int width, int height) override;

private:
    struct NativeWindow {
        std::string label;
        GObjectPtr<GtkWindow> window;
        GObjectPtr<WebKitWebView> view;
        std::vector<gulong> window_handlers;
        std::vector<gulong> view_handlers;
        // Size and position while the window is neither maximised nor full
        // screen, so that a window closed maximised comes back maximised
        // over its ordinary size rather than at the size of the screen.
        WindowGeometry normal;
        bool maximized = false;
        bool fullscreen = false;
    };

    // The scheme handlers outlive nothing of ours: the context may keep
    // their data after the platform is gone, so they reach the platform
    // through this record, which the destructor clears.
    struct SchemeHandlerData {
        GtkPlatformImpl* platform;
    };

    // A channel request while its body is being read.
    struct PendingIpc {
        GtkPlatformImpl* platform;
        std::shared_ptr<Lifeline> lifeline;
        GObjectPtr<WebKitURISchemeRequest> request;
        GObjectPtr<GInputStream> body_stream;
        std::string command;
        std::string body;
        std::optional<std::string> origin;
        std::optional<std::string> invoke_key;
        std::string window_label;
    };

    void launch(std::vector<std::string> urls);
    void schedule(Task task);
    WebKitWebContext* web_context();
    void register_scheme(const std::string& scheme, WebKitURISchemeRequestCallback callback);
    NativeWindow* find(const std::string& label) const;
    NativeWindow* find_by_widget(GtkWidget* widget) const;
    NativeWindow* find_by_view(WebKitWebView* view) const;
    Result<NativeWindow*> require(const std::string& label) const;
    void disconnect(NativeWindow& window);
    WindowGeometry current_geometry(NativeWindow& window) const;
    void report_geometry(NativeWindow& window);
    void deliver_ipc(std::unique_ptr<PendingIpc> pending);
    void release_bus_name();
    template <class F>
    auto call_on_main(F f) -> decltype(f());

    static void read_body(PendingIpc* pending);

    // Signal and callback trampolines.
    static void on_startup(GApplication* app, gpointer self) noexcept;
    static void on_activate(GApplication* app, gpointer self) noexcept;
    static void on_open(GApplication* app, GFile** files, gint count, gchar* hint, gpointer self) noexcept;
    static gboolean on_delete_event(GtkWidget* widget, GdkEvent* event, gpointer self) noexcept;
    static void on_destroy(GtkWidget* widget, gpointer self) noexcept;
    static gboolean on_configure(GtkWidget* widget, GdkEvent* event, gpointer self) noexcept;
    static gboolean on_window_state(GtkWidget* widget, GdkEventWindowState* event, gpointer self) noexcept;
    static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer self) noexcept;
    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) noexcept;
    static void on_asset_request(WebKitURISchemeRequest* request, gpointer data) noexcept;
    static void on_ipc_request(WebKitURISchemeRequest* request, gpointer data) noexcept;
    static void on_body_chunk(GObject* source, GAsyncResult* result, gpointer data) noexcept;

    GtkPlatformOptions options_;
    std::vector<std::string> argv_;
    std::string asset_origin_;
    std::thread::id main_thread_;
    std::optional<std::filesystem::path> executable_at_start_;
    std::shared_ptr<Lifeline> lifeline_ = std::make_shared<Lifeline>();

    GObjectPtr<GtkApplication> app_;
    std::vector<gulong> app_handlers_;
    GObjectPtr<GDBusConnection> session_bus_;  // none without a session bus
    GObjectPtr<WebKitWebContext> context_;
    std::vector<SchemeHandlerData*> scheme_data_;

    PlatformEvents* events_ = nullptr;
    std::map<std::string, std::unique_ptr<NativeWindow>> windows_;
    int exit_code_ = 0;
    bool quit_requested_ = false;

    // Tasks posted before the launch wait here: until the first start has
    // been told apart from a hand-over to a running instance, nothing of the
    // framework may run (a hand-over must end without opening a window).
    mutable std::mutex launch_mutex_;
    bool launched_ = false;
    std::vector<Task> before_launch_;
    std::vector<std::string> launch_urls_;

    mutable std::mutex identity_mutex_;
    std::string notification_identity_;
};

// ---- construction and the application ----

GtkPlatformImpl::GtkPlatformImpl(const GtkPlatformOptions& options)
    : options_(options), asset_origin_(options.asset_scheme + "://localhost"),
      main_thread_(std::this_thread::get_id()), executable_at_start_(read_executable_link()) {
    for (int i = 0; i < options.argc && options.argv; ++i) argv_.emplace_back(options.argv[i] ? options.argv[i] : "");
    if (argv_.empty()) argv_.push_back(options.product_name);

    app_ = GObjectPtr<GtkApplication>::adopt(
        gtk_application_new(options.identifier.c_str(), G_APPLICATION_HANDLES_OPEN));
    app_handlers_.push_back(connect(app_.get(), "startup", &on_startup, this));
    app_handlers_.push_back(connect(app_.get(), "activate", &on_activate, this));
    app_handlers_.push_back(connect(app_.get(), "open", &on_open, this));
}

GtkPlatformImpl::~GtkPlatformImpl() {
    lifeline_->alive.store(false);
    for (auto* data : scheme_data_) data->platform = nullptr;
    // The framework is gone by now; windows that are still open are closed
    // without reporting to it.
    auto windows = std::move(windows_);
    windows_.clear();
    for (auto& [label, window] : windows) {
        disconnect(*window);
        gtk_widget_destroy(GTK_WIDGET(window->window.get()));
    }
    windows.clear();
    disconnect_all(app_.get(), app_handlers_);
    context_.reset();
    app_.reset();
}

int GtkPlatformImpl::run() {
    assert(on_main_thread());
    std::vector<char*> argv;
    for (auto& arg : argv_) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const int status = g_application_run(G_APPLICATION(app_.get()), static_cast<int>(argv_.size()), argv.data());
    return quit_requested_ ? exit_code_ : status;
}

void GtkPlatformImpl::quit(int code) {
    assert(on_main_thread());
    exit_code_ = code;
    quit_requested_ = true;
    g_application_quit(G_APPLICATION(app_.get()));
}

void GtkPlatformImpl::on_startup(GApplication* app, gpointer) noexcept {
    // The framework, not the number of open windows, decides when the
    // program ends: it holds the application until quit().
    g_application_hold(app);
}

void GtkPlatformImpl::on_activate(GApplication*, gpointer data) noexcept {
    auto* self = static_cast<GtkPlatformImpl*>(data);
    if (!self->launched_) {
        self->launch({});
        return;
    }
    // Events go through the task queue, so they reach the framework after
    // its setup step even when a second start comes in at once.
    self->post([self]() {
        if (self->events_) self->events_->on_reopen();
    });
}

void GtkPlatformImpl::on_open(GApplication*, GFile** files, gint count, gchar*, gpointer data) noexcept {
    auto* self = static_cast<GtkPlatformImpl*>(data);
    std::vector<std::string> urls;
    for (gint i = 0; i < count; ++i) {
        GCharPtr uri(g_file_get_uri(files[i]));
        if (uri) urls.emplace_back(uri.get());
    }
    if (!self->launched_) {
        self->launch(std::move(urls));
        return;
    }
    self->post([self, urls = std::move(urls)]() mutable {
        if (self->events_) self->events_->on_open_urls(std::move(urls));
    });
}

void GtkPlatformImpl::launch(std::vector<std::string> urls) {
    // The application lets go of its bus connection when its run ends; the
    // relaunch still needs it to give up the application id.
    session_bus_ = GObjectPtr<GDBusConnection>::retain(g_application_get_dbus_connection(G_APPLICATION(app_.get())));
    std::lock_guard lock(launch_mutex_);
    launched_ = true;
    launch_urls_ = std::move(urls);
    for (auto& task : before_launch_) schedule(std::move(task));
    before_launch_.clear();
}

void GtkPlatformImpl::post(Task task) {
    {
        std::lock_guard lock(launch_mutex_);
        if (!launched_) {
            before_launch_.push_back(std::move(task));
            return;
        }
    }
    schedule(std::move(task));
}

void GtkPlatformImpl::schedule(Task task) {
    g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new PostedTask{std::move(task), lifeline_}, free_posted);
}

template <class F>
auto GtkPlatformImpl::call_on_main(F f) -> decltype(f()) {
    using R = decltype(f());
    if (on_main_thread()) return f();
    struct Shared {
        std::mutex mutex;
        std::condition_variable done_cv;
        bool done = false;
        std::optional<R> value;
    };
    // Signals the waiting thread when the task has run, and also when it is
    // discarded unrun because the platform is going away.
    struct Completion {
        std::shared_ptr<Shared> shared;
        explicit Completion(std::shared_ptr<Shared> s) : shared(std::move(s)) {}
        Completion(Completion&&) noexcept = default;
        ~Completion() {
            if (!shared) return;
            std::lock_guard lock(shared->mutex);
            shared->done = true;
            shared->done_cv.notify_one();
        }
    };
    auto shared = std::make_shared<Shared>();
    post([f = std::move(f), completion = Completion(shared)]() mutable { completion.shared->value.emplace(f()); });
    std::unique_lock lock(shared->mutex);
    shared->done_cv.wait(lock, [&] { return shared->done; });
    if (shared->value) return std::move(*shared->value);
    return error("the application is shutting down");
}

// ---- the web context and its schemes ----

WebKitWebContext* GtkPlatformImpl::web_context() {
    if (context_) return context_.get();
    const auto data = data_dir() / "webkit";
    const auto cache = std::filesystem::path(g_get_user_cache_dir()) / options_.identifier;
    auto manager = GObjectPtr<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
    context_ = GObjectPtr<WebKitWebContext>::adopt(webkit_web_context_new_with_website_data_manager(manager.get()));
    register_scheme(options_.asset_scheme, on_asset_request);
    register_scheme(options_.ipc_scheme, on_ipc_request);
    return context_.get();
}

void GtkPlatformImpl::register_scheme(const std::string& scheme, WebKitURISchemeRequestCallback callback) {
    auto* data = new SchemeHandlerData{this};
    scheme_data_.push_back(data);
    webkit_web_context_register_uri_scheme(context_.get(), scheme.c_str(), callback, data,
                                           [](gpointer p) noexcept { delete static_cast<SchemeHandlerData*>(p); });
    // Secure, so that pages of the asset origin are a secure context and may
    // call the channel. Neither scheme is registered local: a local scheme
    // keeps remote frames from even reaching the channel, where the gate
    // must see and refuse them, and a same-scheme POST to a local scheme
    // loses its Origin header.
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context_.get()),
                                                          scheme.c_str());
}

void GtkPlatformImpl::on_asset_request(WebKitURISchemeRequest* request, gpointer data) noexcept {
    GtkPlatformImpl* self = static_cast<SchemeHandlerData*>(data)->platform;
    if (!self || !self->events_) {
        fail_request(request, "the application is shutting down");
        return;
    }
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    AssetAnswer answer = self->events_->on_asset(uri ? uri : "", self->asset_origin_);
    finish_request(request, answer.status, answer.headers, std::move(answer.body));
}

void GtkPlatformImpl::on_ipc_request(WebKitURISchemeRequest* request, gpointer data) noexcept {
    GtkPlatformImpl* self = static_cast<SchemeHandlerData*>(data)->platform;
    if (!self || !self->events_) {
        fail_request(request, "the application is shutting down");
        return;
    }
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    if (g_strcmp0(method, "POST") != 0) {
        fail_request(request, "the command channel accepts only POST requests");
        return;
    }
    // The calling window is known by the request's web view; a request
    // that no window of ours made is not a command.
    NativeWindow* window = self->find_by_view(webkit_uri_scheme_request_get_web_view(request));
    if (!window) {
        fail_request(request, "the request comes from no window of this application");
        return;
    }
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    auto command = ipc_command_name(uri ? uri : "");
    if (!command) {
        fail_request(request, "the request names no command");
        return;
    }
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    auto pending = std::make_unique<PendingIpc>();
    pending->platform = self;
    pending->lifeline = self->lifeline_;
    pending->request = GObjectPtr<WebKitURISchemeRequest>::retain(request);
    pending->command = std::move(*command);
    pending->origin = header_value(headers, "Origin");
    pending->invoke_key = header_value(headers, "X-MV-Invoke-Key");
    // Without this run's key the call gets no answer; its body is not read.
    if (!self->events_->accepts_invoke_key(pending->invoke_key)) {
        fail_request(request, "the request carries no valid key");
        return;
    }
    pending->window_label = window->label;
    GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
    if (!body) {
        self->deliver_ipc(std::move(pending));
        return;
    }
    // The body is read in the background, so a large one never stalls the
    // main loop.
    pending->body_stream = GObjectPtr<GInputStream>::adopt(body);
    read_body(pending.release());
}

void GtkPlatformImpl::read_body(PendingIpc* pending) {
    constexpr gsize chunk = 64 * 1024;
    g_input_stream_read_bytes_async(pending->body_stream.get(), chunk, G_PRIORITY_DEFAULT, nullptr, on_body_chunk,
                                    pending);
}

void GtkPlatformImpl::on_body_chunk(GObject* source, GAsyncResult* result, gpointer data) noexcept {
    std::unique_ptr<PendingIpc> pending(static_cast<PendingIpc*>(data));
    GError* raw_error = nullptr;
    GBytesPtr bytes(g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &raw_error));
    GErrorPtr error(raw_error);
    if (!bytes) {
        fail_request(pending->request.get(), "the request body could not be read");
        return;
    }
    gsize size = 0;
    const auto* chunk = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
    if (size > 0) {
        pending->body.append(chunk, size);
        read_body(pending.release());
        return;
    }
    if (!pending->lifeline->alive.load()) {
        fail_request(pending->request.get(), "the application is shutting down");
        return;
    }
    pending->platform->deliver_ipc(std::move(pending));
}

void GtkPlatformImpl::deliver_ipc(std::unique_ptr<PendingIpc> pending) {
    // A window closed while its request's body was read has no page left to
    // act for: its command does not run.
    if (!events_ || !has_window(pending->window_label)) {
        fail_request(pending->request.get(), "the calling window is gone");
        return;
    }
    auto reply =
        std::make_shared<IpcReply>(std::move(pending->request), pending->origin.value_or("null"), main_thread_);
    IpcCall call;
    call.command = std::move(pending->command);
    call.body = std::move(pending->body);
    call.origin = std::move(pending->origin);
    call.invoke_key = std::move(pending->invoke_key);
    call.window_label = std::move(pending->window_label);
    call.answer = [reply](int status, std::string body) { reply->answer(status, std::move(body)); };
    call.drop = [reply]() { reply->drop(); };
    reply.reset();
    events_->on_ipc(std::move(call));
}

// ---- windows ----

Result<void> GtkPlatformImpl::create_window(const WindowSpec& spec) {
    assert(on_main_thread());
    if (has_window(spec.label)) return error("a window labelled " + spec.label + " already exists");

    auto content = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    // Only documents of the asset origin receive the scripts: a foreign
    // top-level document must never see the global API or the invoke key.
    const std::string allowed = asset_origin_ + "/*";
    const gchar* const allow_list[] = {allowed.c_str(), nullptr};
    for (const auto& source : spec.init_scripts) {
        WebKitUserScript* script =
            webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
        webkit_user_content_manager_add_script(content.get(), script);
        webkit_user_script_unref(script);
    }

    // The options for native drag and drop and background throttling need
    // nothing here: GTK installs no drag-and-drop handler of its own on the
    // web view, and WebKitGTK offers no switch for throttling hidden pages.
    auto view = GObjectPtr<WebKitWebView>::sink(WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context(), "user-content-manager", content.get(),
                     "is-ephemeral", spec.ephemeral ? TRUE : FALSE, nullptr)));
    auto window = GObjectPtr<GtkWindow>::retain(GTK_WINDOW(gtk_application_window_new(app_.get())));

    auto native = std::make_unique<NativeWindow>();
    native->label = spec.label;
    gtk_window_set_title(window.get(), spec.title.c_str());

    int width = spec.width;
    int height = spec.height;
    if (spec.restore) {
        width = spec.restore->width;
        height = spec.restore->height;
    }
    width = std::max({width, spec.min_width, 1});
    height = std::max({height, spec.min_height, 1});
    gtk_window_set_default_size(window.get(), width, height);
    if (spec.min_width > 0 || spec.min_height > 0) {
        GdkGeometry hints{};
        hints.min_width = spec.min_width;
        hints.min_height = spec.min_height;
        gtk_window_set_geometry_hints(window.get(), nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    native->normal.width = width;
    native->normal.height = height;

    if (spec.parent) {
        if (NativeWindow* parent = find(*spec.parent)) gtk_window_set_transient_for(window.get(), parent->window.get());
    }

    if (spec.restore) {
        const WindowGeometry& saved = *spec.restore;
        const GdkRectangle area{saved.x, saved.y, width, height};
        if (lies_on_a_monitor(area)) {
            gtk_window_move(window.get(), saved.x, saved.y);
            native->normal.x = saved.x;
            native->normal.y = saved.y;
        }
        gtk_window_set_decorated(window.get(), saved.decorated ? TRUE : FALSE);
        if (saved.maximized) gtk_window_maximize(window.get());
        if (saved.fullscreen) gtk_window_fullscreen(window.get());
        // A window is never restored hidden: the user could not reach it.
    }

    gtk_container_add(GTK_CONTAINER(window.get()), GTK_WIDGET(view.get()));

    GtkWidget* widget = GTK_WIDGET(window.get());
    native->window_handlers.push_back(connect(widget, "delete-event", &on_delete_event, this));
    native->window_handlers.push_back(connect(widget, "destroy", &on_destroy, this));
    native->window_handlers.push_back(connect(widget, "configure-event", &on_configure, this, Stage::AfterDefault));
    native->window_handlers.push_back(
        connect(widget, "window-state-event", &on_window_state, this, Stage::AfterDefault));
    native->view_handlers.push_back(connect(view.get(), "decide-policy", &on_decide_policy, this));
    native->view_handlers.push_back(connect(view.get(), "load-changed", &on_load_changed, this));

    native->window = std::move(window);
    native->view = std::move(view);
    NativeWindow& entry = *native;
    windows_.emplace(spec.label, std::move(native));

    webkit_web_view_load_uri(entry.view.get(), spec.url.c_str());
    gtk_widget_show(GTK_WIDGET(entry.view.get()));
    gtk_widget_show(GTK_WIDGET(entry.window.get()));
    gtk_window_present(entry.window.get());
    return {};
}

std::vector<std::string> GtkPlatformImpl::window_labels() const {
    std::vector<std::string> labels;
    for (const auto& [label, window] : windows_) labels.push_back(label);
    return labels;
}

GtkPlatformImpl::NativeWindow* GtkPlatformImpl::find(const std::string& label) const {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
}

GtkPlatformImpl::NativeWindow* GtkPlatformImpl::find_by_widget(GtkWidget* widget) const {
    for (const auto& [label, window] : windows_)
        if (GTK_WIDGET(window->window.get()) == widget) return window.get();
    return nullptr;
}

GtkPlatformImpl::NativeWindow* GtkPlatformImpl::find_by_view(WebKitWebView* view) const {
    if (!view) return nullptr;
    for (const auto& [label, window] : windows_)
        if (window->view.get() == view) return window.get();
    return nullptr;
}

Result<GtkPlatformImpl::NativeWindow*> GtkPlatformImpl::require(const std::string& label) const {
    assert(on_main_thread());
    if (NativeWindow* window = find(label)) return window;
    return error("no window labelled " + label);
}

void GtkPlatformImpl::disconnect(NativeWindow& window) {
    disconnect_all(window.window.get(), window.window_handlers);
    disconnect_all(window.view.get(), window.view_handlers);
}

Result<void> GtkPlatformImpl::show(const std::string& label) {
    auto window = require(label);
    if (!window) return unexpected(window.error());
    gtk_widget_show(GTK_WIDGET((*window)->window.get()));
    gtk_window_present((*window)->window.get());
    return {};
}

Result<void> GtkPlatformImpl::hide(const std::string& label) {
    auto window = require(label);
    if (!window) return unexpected(window.error());
    gtk_widget_hide(GTK_WIDGET((*window)->window.get()));
    return {};
}

Result<void> GtkPlatformImpl::unminimize(const std::string& label) {
    auto window = require(label);
    if (!window) return unexpected(window.error());
    gtk_window_deiconify((*window)->window.get());
    return {};
}

Result<void> GtkPlatformImpl::focus(const std::string& label) {
    auto window = require(label);
    if (!window) return unexpected(window.error());
    gtk_window_present((*window)->window.get());
    return {};
}

Result<bool> GtkPlatformImpl::is_visible(const std::string& label) const {
    auto window = require(label);
    if (!window) return unexpected(window.error());
    return gtk_widget_get_visible(GTK_WIDGET((*window)->window.get())) != FALSE;
}

Result<void> GtkPlatformImpl::set_title(const std::string& label, const std::string& title) {
    auto window = require(label);
    if (!window) return unexpected(window.error());
    gtk_window_set_title((*window)->window.get(), title.c_str());
    return {};
}

Result<std::string> GtkPlatformImpl::title(const std::string& label) const {
    auto window = require(label);
    if (!window) return unexpected(window.error());
    const gchar* text = gtk_window_get_title((*window)->window.get());
    return std::string(text ? text : "");
}

Result<void> GtkPlatformImpl::close(const std::string& label) {
    auto window = require(label);
    if (!window) return unexpected(window.error());
    // Goes through the close request, like the user's click on the close
    // button, so the framework can keep the window.
    gtk_window_close((*window)->window.get());
    return {};
}

Result<void> GtkPlatformImpl::navigate(const std::string& label, const std::string& url) {
    auto window = require(label);
    if (!window) return unexpected(window.error());
    webkit_web_view_load_uri((*window)->view.get(), url.c_str());
    return {};
}

Result<void> GtkPlatformImpl::evaluate_script(const std::string& label, const std::string& script) {
    auto window = require(label);
    if (!window) return unexpected(window.error());
    webkit_web_view_evaluate_javascript((*window)->view.get(), script.data(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
    return {};
}

Result<WindowGeometry> GtkPlatformImpl::geometry(const std::string& label) const {
    auto window = require(label);
    if (!window) return unexpected(window.error());
    return current_geometry(**window);
}

WindowGeometry GtkPlatformImpl::current_geometry(NativeWindow& window) const {
    GtkWindow* gtk_window = window.window.get();
    if (gtk_widget_get_mapped(GTK_WIDGET(gtk_window)) && !window.maximized && !window.fullscreen) {
        gtk_window_get_size(gtk_window, &window.normal.width, &window.normal.height);
        gtk_window_get_position(gtk_window, &window.normal.x, &window.normal.y);
    }
    WindowGeometry geometry = window.normal;
    geometry.maximized = window.maximized;
    geometry.fullscreen = window.fullscreen;
    geometry.visible = gtk_widget_get_visible(GTK_WIDGET(gtk_window)) != FALSE;
    geometry.decorated = gtk_window_get_decorated(gtk_window) != FALSE;
    return geometry;
}

void GtkPlatformImpl::report_geometry(NativeWindow& window) {
    if (!events_) return;
    const std::string label = window.label;
    events_->on_geometry(label, current_geometry(window));
}

void GtkPlatformImpl::show_application() {
    // Linux has no hidden state for a whole application; bringing its
    // windows forward is done window by window.
}

gboolean GtkPlatformImpl::on_delete_event(GtkWidget* widget, GdkEvent*, gpointer data) noexcept {
    auto* self = static_cast<GtkPlatformImpl*>(data);
    NativeWindow* window = self->find_by_widget(widget);
    if (!window || !self->events_) return FALSE;
    const std::string label = window->label;
    const bool allowed = self->events_->on_close_requested(label);
    return allowed ? FALSE : TRUE;
}

void GtkPlatformImpl::on_destroy(GtkWidget* widget, gpointer data) noexcept {
    auto* self = static_cast<GtkPlatformImpl*>(data);
    auto it = self->windows_.begin();
    while (it != self->windows_.end() && GTK_WIDGET(it->second->window.get()) != widget) ++it;
    if (it == self->windows_.end()) return;
    // The window leaves the table before the framework hears of it, so a
    // listener that asks which windows are left gets the true answer.
    std::unique_ptr<NativeWindow> window = std::move(it->second);
    self->windows_.erase(it);
    self->disconnect(*window);
    if (self->events_) self->events_->on_destroyed(window->label);
}

gboolean GtkPlatformImpl::on_configure(GtkWidget* widget, GdkEvent*, gpointer data) noexcept {
    auto* self = static_cast<GtkPlatformImpl*>(data);
    if (NativeWindow* window = self->find_by_widget(widget)) self->report_geometry(*window);
    return FALSE;
}

gboolean GtkPlatformImpl::on_window_state(GtkWidget* widget, GdkEventWindowState* event, gpointer data) noexcept {
    auto* self = static_cast<GtkPlatformImpl*>(data);
    NativeWindow* window = self->find_by_widget(widget);
    if (!window) return FALSE;
    window->maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    window->fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    self->report_geometry(*window);
    return FALSE;
}

gboolean GtkPlatformImpl::on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                           WebKitPolicyDecisionType type, gpointer data) noexcept {
    auto* self = static_cast<GtkPlatformImpl*>(data);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    NativeWindow* window = self->find_by_view(view);
    if (!window || !self->events_) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    const std::string label = window->label;
    // Keeps the decision alive should the hook close the window meanwhile.
    auto held = GObjectPtr<WebKitPolicyDecision>::retain(decision);
    if (self->events_->on_navigation(label, uri ? uri : "")) return FALSE;
    webkit_policy_decision_ignore(held.get());
    return TRUE;
}

void GtkPlatformImpl::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) noexcept {
    auto* self = static_cast<GtkPlatformImpl*>(data);
    NativeWindow* window = self->find_by_view(view);
    if (!window || !self->events_) return;
    // At COMMITTED the new document has begun to arrive and the view already
    // reports its address; at STARTED it would still report the old one.
    LoadEvent kind;
    if (event == WEBKIT_LOAD_COMMITTED)
        kind = LoadEvent::Started;
    else if (event == WEBKIT_LOAD_FINISHED)
        kind = LoadEvent::Finished;
    else
        return;
    const char* uri = webkit_web_view_get_uri(view);
    const std::string label = window->label;
    self->events_->on_page_load(label, uri ? uri : "", kind);
}

// ---- the desktop ----

Result<void> GtkPlatformImpl::open_url(const std::string& url) {
    return call_on_main([url]() -> Result<void> {
        GError* raw_error = nullptr;
        if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &raw_error)) return {};
        GErrorPtr failure(raw_error);
        return error(std::string("the link could not be opened: ") +
                     (failure ? failure->message : "no application handles it"));
    });
}

std::optional<std::string> GtkPlatformImpl::default_https_handler_name() {
    assert(on_main_thread());
    auto handler = GObjectPtr<GAppInfo>::adopt(g_app_info_get_default_for_uri_scheme("https"));
    if (!handler) return std::nullopt;
    const char* name = g_app_info_get_display_name(handler.get());
    if (!name || !*name) return std::nullopt;
    return std::string(name);
}

std::optional<std::string> GtkPlatformImpl::executable_path() const {
    auto path = read_executable_link();
    if (!path) return std::nullopt;
    return path->string();
}

std::filesystem::path GtkPlatformImpl::data_dir() const {
    return std::filesystem::path(g_get_user_data_dir()) / options_.identifier;
}

std::filesystem::path GtkPlatformImpl::config_dir() const {
    return std::filesystem::path(g_get_user_config_dir()) / options_.identifier;
}

void GtkPlatformImpl::set_notification_identity(const std::string& identity) {
    std::lock_guard lock(identity_mutex_);
    notification_identity_ = identity;
}

std::string GtkPlatformImpl::notification_identity() const {
    std::lock_guard lock(identity_mutex_);
    return notification_identity_;
}

std::vector<std::string> GtkPlatformImpl::launch_urls() const {
    std::lock_guard lock(launch_mutex_);
    return launch_urls_;
}

void GtkPlatformImpl::release_bus_name() {
    if (!session_bus_) return;
    GError* raw_error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        session_bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
        g_variant_new("(s)", options_.identifier.c_str()), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 2000,
        nullptr, &raw_error);
    GErrorPtr failure(raw_error);
    if (reply) g_variant_unref(reply);
}

void GtkPlatformImpl::relaunch() {
    // The new process must find the application id free, or it would hand
    // itself over to this one, which is about to be replaced.
    release_bus_name();
    std::vector<char*> argv;
    for (auto& arg : argv_) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // The path is the one read at start: after an update has replaced the
    // executable, /proc/self/exe still names the old, deleted file.
    const std::string program = executable_at_start_ ? executable_at_start_->string() : "/proc/self/exe";
    execv(program.c_str(), argv.data());
    // Only a failed exec returns; the caller then ends with its exit code.
}

namespace {

struct SaveDialog {
    GObjectPtr<GtkFileChooserNative> chooser;
    UniqueFunction<void(std::optional<Result<std::string>>)> done;
};

void on_save_response(GtkNativeDialog* dialog, gint response, gpointer data) noexcept {
    std::unique_ptr<SaveDialog> state(static_cast<SaveDialog*>(data));
    g_signal_handlers_disconnect_by_data(dialog, data);
    std::optional<Result<std::string>> choice;
    if (response == GTK_RESPONSE_ACCEPT) {
        GObjectPtr<GFile> file = GObjectPtr<GFile>::adopt(gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog)));
        char* path = file ? g_file_get_path(file.get()) : nullptr;
        if (path) {
            choice = Result<std::string>(std::string(path));
            g_free(path);
        } else {
            choice = Result<std::string>(error("the chosen place is not a local file"));
        }
    }
    gtk_native_dialog_destroy(dialog);
    try {
        state->done(std::move(choice));
    } catch (...) {
    }
}

}  // namespace

void GtkPlatformImpl::save_dialog(const std::string& proposed_name,
                                  UniqueFunction<void(std::optional<Result<std::string>>)> done) {
    assert(on_main_thread());
    // No parent window, no title of our own, no filters and the desktop's
    // default folder; the dialog asks before it replaces a file.
    auto* chooser = gtk_file_chooser_native_new(nullptr, nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), proposed_name.c_str());
    auto* state = new SaveDialog{GObjectPtr<GtkFileChooserNative>::adopt(chooser), std::move(done)};
    g_signal_connect(chooser, "response", G_CALLBACK(on_save_response), state);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

void GtkPlatformImpl::set_default_icon(const std::vector<unsigned char>& rgba, int width, int height) {
    if (width <= 0 || height <= 0 || rgba.size() != static_cast<size_t>(width) * static_cast<size_t>(height) * 4) return;
    GBytes* bytes = g_bytes_new(rgba.data(), rgba.size());
    GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, width, height, width * 4);
    g_bytes_unref(bytes);
    gtk_window_set_default_icon(icon);
    g_object_unref(icon);
}

Result<std::unique_ptr<GtkPlatform>> make_platform(const GtkPlatformOptions& options) {
    if (!g_application_id_is_valid(options.identifier.c_str()))
        return error("\"" + options.identifier + "\" is not a valid application id");
    // The DMA-BUF renderer leaves windows blank on some graphics stacks;
    // a value the user set is kept.
    g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
    static std::once_flag named;
    std::call_once(named, [&] { g_set_application_name(options.product_name.c_str()); });
    return std::unique_ptr<GtkPlatform>(std::make_unique<GtkPlatformImpl>(options));
}

}  // namespace mv::gtk
