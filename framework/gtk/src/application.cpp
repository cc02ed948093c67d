#include "application.hpp"

#include <glib-unix.h>
#include <signal.h>
#include <unistd.h>

#include <cassert>

#include "desktop.hpp"
#include "signals.hpp"

namespace mv::gtk {

ApplicationBackend::ApplicationBackend(const GtkPlatformOptions& options)
    : identifier_(options.identifier), main_thread_(std::this_thread::get_id()),
      executable_at_start_(read_executable_link()) {
    for (int i = 0; i < options.argc && options.argv; ++i) argv_.emplace_back(options.argv[i] ? options.argv[i] : "");
    if (argv_.empty()) argv_.push_back(options.product_name);

    app_ = GObjectPtr<GtkApplication>::adopt(
        gtk_application_new(options.identifier.c_str(), G_APPLICATION_HANDLES_OPEN));
    app_handlers_.push_back(connect(app_.get(), "startup", &on_startup, this));
    app_handlers_.push_back(connect(app_.get(), "activate", &on_activate, this));
    app_handlers_.push_back(connect(app_.get(), "open", &on_open, this));
    // With the session manager told about the program, the end of the
    // user's session reaches it as "query-end" before the loop is ended.
    g_object_set(app_.get(), "register-session", TRUE, nullptr);
    app_handlers_.push_back(connect(app_.get(), "query-end", &on_query_end, this));
}

ApplicationBackend::~ApplicationBackend() {
    lifeline_->alive.store(false);
    for (guint source : signal_sources_) g_source_remove(source);
    disconnect_all(app_.get(), app_handlers_);
    app_.reset();
}

int ApplicationBackend::run() {
    assert(on_main_thread());
    std::vector<char*> argv = argv_pointers();
    const int status = g_application_run(G_APPLICATION(app_.get()), static_cast<int>(argv_.size()), argv.data());
    return quit_requested_ ? exit_code_ : status;
}

std::vector<char*> ApplicationBackend::argv_pointers() {
    std::vector<char*> argv;
    for (auto& arg : argv_) argv.push_back(arg.data());
    argv.push_back(nullptr);
    return argv;
}

void ApplicationBackend::quit(int code) {
    assert(on_main_thread());
    exit_code_ = code;
    quit_requested_ = true;
    g_application_quit(G_APPLICATION(app_.get()));
}

void ApplicationBackend::on_startup(GApplication* app, gpointer) noexcept {
    // The framework, not the number of open windows, decides when the
    // program ends: it holds the application until quit().
    g_application_hold(app);
}

void ApplicationBackend::on_activate(GApplication*, gpointer data) noexcept {
    auto* self = static_cast<ApplicationBackend*>(data);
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

void ApplicationBackend::on_open(GApplication*, GFile** files, gint count, gchar*, gpointer data) noexcept {
    auto* self = static_cast<ApplicationBackend*>(data);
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

void ApplicationBackend::end_requested() {
    if (events_) events_->on_end_requested();
}

gboolean ApplicationBackend::on_end_signal(gpointer data) noexcept {
    // GLib runs this from the main loop after the signal arrived, not inside
    // the signal handler, so the exit may write files and touch windows.
    static_cast<ApplicationBackend*>(data)->end_requested();
    return G_SOURCE_CONTINUE;
}

void ApplicationBackend::on_query_end(GtkApplication*, gpointer data) noexcept {
    // GTK ends the loop itself right after the session ends; the exit work
    // is done now, while there is time.
    static_cast<ApplicationBackend*>(data)->end_requested();
}

void ApplicationBackend::launch(std::vector<std::string> urls) {
    // Only the running instance answers signals as exit requests; a start
    // that hands its links over ends on its own at once. SIGTERM comes from
    // the session or a service manager at logout and shutdown, SIGHUP when
    // the terminal the program was started from goes away: either would
    // otherwise end the process without writing the window state.
    if (signal_sources_.empty()) {
        signal_sources_.push_back(g_unix_signal_add(SIGTERM, &on_end_signal, this));
        signal_sources_.push_back(g_unix_signal_add(SIGHUP, &on_end_signal, this));
    }
    // The application lets go of its bus connection when its run ends; the
    // relaunch still needs it to give up the application id.
    session_bus_ = GObjectPtr<GDBusConnection>::retain(g_application_get_dbus_connection(G_APPLICATION(app_.get())));
    std::lock_guard lock(launch_mutex_);
    launched_ = true;
    launch_urls_ = std::move(urls);
    for (auto& task : before_launch_) run_idle(std::move(task), lifeline_);
    before_launch_.clear();
}

void ApplicationBackend::post(Task task) {
    {
        std::lock_guard lock(launch_mutex_);
        if (!launched_) {
            before_launch_.push_back(std::move(task));
            return;
        }
    }
    run_idle(std::move(task), lifeline_);
}

void ApplicationBackend::show_application() {
    // Linux has no hidden state for a whole application; bringing its
    // windows forward is done window by window.
}

std::vector<std::string> ApplicationBackend::launch_urls() const {
    std::lock_guard lock(launch_mutex_);
    return launch_urls_;
}

void ApplicationBackend::release_bus_name() {
    if (!session_bus_) return;
    GError* raw_error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        session_bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
        g_variant_new("(s)", identifier_.c_str()), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr,
        &raw_error);
    GErrorPtr failure(raw_error);
    if (reply) g_variant_unref(reply);
}

void ApplicationBackend::relaunch() {
    // The new process must find the application id free, or it would hand
    // itself over to this one, which is about to be replaced.
    release_bus_name();
    std::vector<char*> argv = argv_pointers();
    // The path is the one read at start: after an update has replaced the
    // executable, /proc/self/exe still names the old, deleted file.
    const std::string program = executable_at_start_ ? executable_at_start_->string() : "/proc/self/exe";
    execv(program.c_str(), argv.data());
    // Only a failed exec returns; the caller then ends with its exit code.
}

}  // namespace mv::gtk
