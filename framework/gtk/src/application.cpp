#include "application.hpp"

#include <glib-unix.h>
#include <signal.h>
#include <unistd.h>

#include <cassert>
#include <cstring>
#include <utility>

#include "desktop.hpp"
#include "signals.hpp"

namespace mv::gtk {

struct ApplicationBackend::LinkInbox {
    std::string object_path;
    std::mutex mutex;
    std::vector<std::string> links;

    std::vector<std::string> take() {
        std::lock_guard lock(mutex);
        return std::exchange(links, {});
    }
};

namespace {

// Runs on the bus connection's own thread for every message. An Open call
// to the application gives its links to the inbox and goes on without them:
// GApplication still answers it and applies its platform data (such as the
// activation token) on the main thread, and its open handler then finds
// the links in the inbox, in the order the calls came. GApplication alone
// would make a file object of each link on the main thread, several
// microseconds apiece, so a hand-over of 100,000 links would hold the main
// loop for the better part of a second in one go.
GDBusMessage* take_open_links(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) {
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return message;
    auto& inbox = **static_cast<std::shared_ptr<ApplicationBackend::LinkInbox>*>(data);
    const char* member = g_dbus_message_get_member(message);
    const char* path = g_dbus_message_get_path(message);
    const char* interface = g_dbus_message_get_interface(message);
    if (!member || !path || !interface || std::strcmp(member, "Open") != 0 || inbox.object_path != path)
        return message;
    GVariant* body = g_dbus_message_get_body(message);
    const bool freedesktop = std::strcmp(interface, "org.freedesktop.Application") == 0 && body &&
                             g_variant_is_of_type(body, G_VARIANT_TYPE("(asa{sv})"));
    const bool gtk = std::strcmp(interface, "org.gtk.Application") == 0 && body &&
                     g_variant_is_of_type(body, G_VARIANT_TYPE("(assa{sv})"));
    if (!freedesktop && !gtk) return message;
    GError* raw_error = nullptr;
    GDBusMessage* without_links = g_dbus_message_copy(message, &raw_error);
    GErrorPtr failure(raw_error);
    if (!without_links) return message;

    std::vector<std::string> links;
    GVariant* uris = g_variant_get_child_value(body, 0);
    links.reserve(g_variant_n_children(uris));
    GVariantIter iter;
    g_variant_iter_init(&iter, uris);
    const gchar* uri = nullptr;
    while (g_variant_iter_next(&iter, "&s", &uri)) links.emplace_back(uri);
    g_variant_unref(uris);

    GVariant* platform_data = g_variant_get_child_value(body, freedesktop ? 1 : 2);
    GVariant* no_links = g_variant_new_strv(nullptr, 0);
    if (freedesktop) {
        g_dbus_message_set_body(without_links, g_variant_new("(@as@a{sv})", no_links, platform_data));
    } else {
        const gchar* hint = nullptr;
        g_variant_get_child(body, 1, "&s", &hint);
        g_dbus_message_set_body(without_links, g_variant_new("(@as&s@a{sv})", no_links, hint, platform_data));
    }
    g_variant_unref(platform_data);
    {
        std::lock_guard lock(inbox.mutex);
        if (inbox.links.empty()) {
            inbox.links = std::move(links);
        } else {
            inbox.links.insert(inbox.links.end(), std::make_move_iterator(links.begin()),
                               std::make_move_iterator(links.end()));
        }
    }
    g_object_unref(message);
    return without_links;
}

}  // namespace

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
    if (filtered_bus_ && link_filter_) g_dbus_connection_remove_filter(filtered_bus_.get(), link_filter_);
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

void ApplicationBackend::on_startup(GApplication* app, gpointer data) noexcept {
    // The framework, not the number of open windows, decides when the
    // program ends: it holds the application until quit().
    g_application_hold(app);
    // Only the running program is handed links; a start that hands over
    // never gets here.
    static_cast<ApplicationBackend*>(data)->take_links_off_the_bus();
}

void ApplicationBackend::take_links_off_the_bus() {
    GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(app_.get()));
    const gchar* path = g_application_get_dbus_object_path(G_APPLICATION(app_.get()));
    if (!bus || !path || link_filter_) return;
    link_inbox_ = std::make_shared<LinkInbox>();
    link_inbox_->object_path = path;
    filtered_bus_ = GObjectPtr<GDBusConnection>::retain(bus);
    // The filter may still run on the bus's thread after it was removed, so
    // it holds the inbox by a reference of its own, let go by GLib.
    link_filter_ = g_dbus_connection_add_filter(
        bus, &take_open_links, new std::shared_ptr<LinkInbox>(link_inbox_),
        [](gpointer held) { delete static_cast<std::shared_ptr<LinkInbox>*>(held); });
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
    // The links of the Open calls the bus has passed on so far: this call's,
    // and perhaps those of calls right behind it, whose own turn then finds
    // nothing more. Order is kept either way.
    if (self->link_inbox_) {
        auto handed = self->link_inbox_->take();
        if (urls.empty()) urls = std::move(handed);
        else urls.insert(urls.end(), std::make_move_iterator(handed.begin()), std::make_move_iterator(handed.end()));
    }
    if (urls.empty() && self->launched_) return;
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
