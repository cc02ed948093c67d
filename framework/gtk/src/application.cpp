#include "application.hpp"

#include <glib-unix.h>
#include <signal.h>
#include <unistd.h>

#include <cassert>
#include <cstring>
#include <utility>

#include "desktop.hpp"
#include "mv/link_argument.hpp"
#include "signals.hpp"

namespace mv::gtk {

struct ApplicationBackend::LinkInbox {
    std::string identifier;
    std::string object_path;

    // Asks the framework whether the program takes links offered to it; a
    // program without events yet takes them as they are.
    LinkAdmission offer(const std::vector<std::string>& links) {
        std::lock_guard lock(events_mutex);
        return events ? events->on_links_offered(links) : LinkAdmission{};
    }
    void set_events(ApplicationEvents* to) {
        // Waits for an offer being answered, so the events it asks are never
        // used after they went away.
        std::lock_guard lock(events_mutex);
        events = to;
    }

    void put(std::vector<std::string> taken, LinkHold hold) {
        std::lock_guard lock(mutex);
        if (links.empty()) {
            links = std::move(taken);
        } else {
            links.insert(links.end(), std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end()));
        }
        if (hold) holds.push_back(std::move(hold));
    }

    // The links waiting here, oldest first, with one hold for all of them.
    std::pair<std::vector<std::string>, LinkHold> take() {
        std::lock_guard lock(mutex);
        std::vector<LinkHold> taken_holds = std::exchange(holds, {});
        LinkHold hold;
        if (taken_holds.size() == 1) hold = std::move(taken_holds.front());
        else if (!taken_holds.empty()) hold = std::make_shared<const std::vector<LinkHold>>(std::move(taken_holds));
        return {std::exchange(links, {}), std::move(hold)};
    }

private:
    std::mutex events_mutex;
    ApplicationEvents* events = nullptr;
    std::mutex mutex;
    std::vector<std::string> links;
    std::vector<LinkHold> holds;
};

namespace {

// The error a refusal is answered with, named below the application id, so
// that the launcher can tell the user why in the user's own language.
std::string refusal_error_name(const std::string& identifier, LinkRefusal refusal) {
    switch (refusal) {
    case LinkRefusal::LinkTooLong:
        return identifier + "." + std::string(link_too_long_error);
    case LinkRefusal::TooManyWaiting:
        return identifier + "." + std::string(links_waiting_error);
    }
    return identifier + ".Error.Failed";
}

const char* refusal_text(LinkRefusal refusal) {
    switch (refusal) {
    case LinkRefusal::LinkTooLong:
        return "a link is longer than the running program takes";
    case LinkRefusal::TooManyWaiting:
        return "too many links are still waiting in the running program";
    }
    return "the links were not taken";
}

// Answers the start that called, unless it asked for no answer.
void answer(GDBusConnection* bus, GDBusMessage* call, const std::string& identifier,
            std::optional<LinkRefusal> refusal) {
    if (g_dbus_message_get_flags(call) & G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED) return;
    GDBusMessage* reply =
        refusal ? g_dbus_message_new_method_error_literal(call, refusal_error_name(identifier, *refusal).c_str(),
                                                          refusal_text(*refusal))
                : g_dbus_message_new_method_reply(call);
    // Queued for the bus's thread, which runs this filter; it never blocks.
    // A start that went away meanwhile is no one to tell.
    (void)g_dbus_connection_send_message(bus, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
    g_object_unref(reply);
}

// A copy of the call that GApplication still handles on the main thread, to
// apply its platform data (such as the activation token) and to report it,
// but no longer answers: the filter did. A new body given is consumed,
// whether or not the copy succeeds.
GDBusMessage* answered_copy(GDBusMessage* message, GVariant* body) {
    if (body) g_variant_ref_sink(body);
    GError* raw_error = nullptr;
    GDBusMessage* copy = g_dbus_message_copy(message, &raw_error);
    GErrorPtr failure(raw_error);
    if (copy && body) g_dbus_message_set_body(copy, body);
    if (body) g_variant_unref(body);
    if (!copy) return nullptr;
    g_dbus_message_set_flags(copy, static_cast<GDBusMessageFlags>(g_dbus_message_get_flags(copy) |
                                                                  G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED));
    return copy;
}

// Runs on the bus connection's own thread for every message. Another start
// that hands links over (Open) or brings the program forward (Activate) is
// answered here, where the call arrives, and not from the main loop: a main
// loop busy for a while would otherwise leave the start waiting, and a start
// that gives up reports a failure for links that still arrive later.
//
// The links of an Open call are offered to the framework here, and a
// refusal is the answer; taken links go to the inbox and the call goes on
// without them: GApplication still applies its platform data on the main
// thread, and its open handler then finds the links in the inbox, in the
// order the calls came. GApplication alone would make a file object of each
// link on the main thread, several microseconds apiece, so a hand-over of
// 100,000 links would hold the main loop for the better part of a second.
GDBusMessage* take_open_links(GDBusConnection* bus, GDBusMessage* message, gboolean incoming, gpointer data) {
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return message;
    auto& inbox = **static_cast<std::shared_ptr<ApplicationBackend::LinkInbox>*>(data);
    const char* member = g_dbus_message_get_member(message);
    const char* path = g_dbus_message_get_path(message);
    const char* interface = g_dbus_message_get_interface(message);
    if (!member || !path || !interface || inbox.object_path != path) return message;
    const bool freedesktop = std::strcmp(interface, "org.freedesktop.Application") == 0;
    const bool gtk = std::strcmp(interface, "org.gtk.Application") == 0;
    GVariant* body = g_dbus_message_get_body(message);
    const auto has = [&](const char* type) { return body && g_variant_is_of_type(body, G_VARIANT_TYPE(type)); };

    if ((freedesktop || gtk) && std::strcmp(member, "Activate") == 0 && has("(a{sv})")) {
        GDBusMessage* copy = answered_copy(message, nullptr);
        if (!copy) return message;
        answer(bus, message, inbox.identifier, std::nullopt);
        g_object_unref(message);
        return copy;
    }
    const bool open = std::strcmp(member, "Open") == 0 &&
                      ((freedesktop && has("(asa{sv})")) || (gtk && has("(assa{sv})")));
    if (!open) return message;

    GVariant* platform_data = g_variant_get_child_value(body, freedesktop ? 1 : 2);
    GVariant* no_links = g_variant_new_strv(nullptr, 0);
    GVariant* without_links = nullptr;
    if (freedesktop) {
        without_links = g_variant_new("(@as@a{sv})", no_links, platform_data);
    } else {
        const gchar* hint = nullptr;
        g_variant_get_child(body, 1, "&s", &hint);
        without_links = g_variant_new("(@as&s@a{sv})", no_links, hint, platform_data);
    }
    g_variant_unref(platform_data);
    GDBusMessage* copy = answered_copy(message, without_links);
    if (!copy) return message;

    std::vector<std::string> links;
    GVariant* uris = g_variant_get_child_value(body, 0);
    links.reserve(g_variant_n_children(uris));
    GVariantIter iter;
    g_variant_iter_init(&iter, uris);
    const gchar* uri = nullptr;
    while (g_variant_iter_next(&iter, "&s", &uri)) links.emplace_back(uri);
    g_variant_unref(uris);

    LinkAdmission admission = inbox.offer(links);
    if (admission.refusal) {
        // Nothing of a refused hand-over goes on, not even the window
        // coming forward: the start says why instead.
        answer(bus, message, inbox.identifier, admission.refusal);
        g_object_unref(copy);
        g_object_unref(message);
        return nullptr;
    }
    inbox.put(std::move(links), std::move(admission.hold));
    answer(bus, message, inbox.identifier, std::nullopt);
    g_object_unref(message);
    return copy;
}

}  // namespace

ApplicationBackend::ApplicationBackend(const GtkPlatformOptions& options)
    : identifier_(options.identifier), main_thread_(std::this_thread::get_id()),
      executable_at_start_(read_executable_link()) {
    // A link given on the command line goes on as a valid text: else a start
    // that hands it to the running program would lose it on the bus.
    for (int i = 0; i < options.argc && options.argv; ++i) {
        const char* arg = options.argv[i] ? options.argv[i] : "";
        argv_.push_back(i == 0 ? std::string(arg) : link_argument(arg));
    }
    if (argv_.empty()) argv_.push_back(options.product_name);

    link_inbox_ = std::make_shared<LinkInbox>();
    link_inbox_->identifier = identifier_;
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
    link_inbox_->set_events(nullptr);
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
    auto [handed, hold] = self->link_inbox_->take();
    if (urls.empty()) urls = std::move(handed);
    else urls.insert(urls.end(), std::make_move_iterator(handed.begin()), std::make_move_iterator(handed.end()));
    if (urls.empty() && self->launched_) return;
    if (!self->launched_) {
        self->launch(std::move(urls));
        return;
    }
    self->post([self, urls = std::move(urls), hold = std::move(hold)]() mutable {
        if (self->events_) self->events_->on_open_urls(std::move(urls), std::move(hold));
    });
}

void ApplicationBackend::set_events(ApplicationEvents* events) {
    events_ = events;
    link_inbox_->set_events(events);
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
