#include "mv/gtk/notifications.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "gobject_ptr.hpp"

namespace mv::gtk {

namespace {

constexpr const char* server_name = "org.freedesktop.Notifications";
constexpr const char* server_path = "/org/freedesktop/Notifications";
constexpr const char* server_interface = "org.freedesktop.Notifications";

// A server that takes longer than this to accept a followed notification
// counts as refusing it.
constexpr int thread_call_timeout_ms = 10000;
// Signals that arrive while a notification is being posted are kept for a
// second look once its id is known; a flood of foreign ones is not.
constexpr std::size_t early_signal_limit = 64;

using Clock = std::chrono::steady_clock;
using GVariantPtr = std::unique_ptr<GVariant, GFreeWith<g_variant_unref>>;

// The text of a D-Bus string must be UTF-8 without NUL bytes, which a page's
// text need not be: NULs are dropped, and what is not UTF-8 becomes U+FFFD.
std::string wire_text(const std::string& text) {
    std::string kept;
    kept.reserve(text.size());
    for (char c : text)
        if (c != '\0') kept.push_back(c);
    GCharPtr valid(g_utf8_make_valid(kept.data(), static_cast<gssize>(kept.size())));
    return valid.get();
}

// Servers that speak markup in the body would otherwise read a page's "<",
// "&" or a hyperlink as their own markup.
std::string escape_markup(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out.push_back(c);
        }
    }
    return out;
}

struct Reply {
    GVariantPtr body;
    std::string sender;
    // The serial our connection gave the call: calls reach the server in
    // the order of their serials.
    std::uint32_t serial = 0;
};

// A notification the server took.
struct Taken {
    std::uint32_t id = 0;
    std::string server;  // its unique name, which alone may answer for it
    std::uint32_t order = 0;  // the serial of the Notify call
};

// One method call of the server, waited for on the calling thread without
// touching any main context. Fails with the bus's error text, or when the
// answer does not have the expected form.
Result<Reply> call(GDBusConnection* bus, const char* method, GVariant* parameters, const char* reply_type,
                   int timeout_ms) {
    GObjectPtr<GDBusMessage> message =
        GObjectPtr<GDBusMessage>::adopt(g_dbus_message_new_method_call(server_name, server_path, server_interface, method));
    if (parameters) g_dbus_message_set_body(message.get(), parameters);
    GError* raw_error = nullptr;
    guint32 serial = 0;
    GObjectPtr<GDBusMessage> reply = GObjectPtr<GDBusMessage>::adopt(g_dbus_connection_send_message_with_reply_sync(
        bus, message.get(), G_DBUS_SEND_MESSAGE_FLAGS_NONE, timeout_ms, &serial, nullptr, &raw_error));
    if (!reply) {
        GErrorPtr error(raw_error);
        return mv::error(std::string("the notification server cannot be reached: ") + error->message);
    }
    if (g_dbus_message_to_gerror(reply.get(), &raw_error)) {
        GErrorPtr error(raw_error);
        return mv::error(std::string("the notification server refused: ") + error->message);
    }
    GVariant* body = g_dbus_message_get_body(reply.get());
    if (!body || !g_variant_is_of_type(body, G_VARIANT_TYPE(reply_type)))
        return mv::error(std::string("the notification server answered ") + method + " in an unknown form");
    const char* sender = g_dbus_message_get_sender(reply.get());
    return Reply{GVariantPtr(g_variant_ref(body)), sender ? sender : "", serial};
}

int remaining_ms(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 1 ? 1 : static_cast<int>(left);
}

// What the server says of its notifications, heard once, on a thread of
// the backend's own, and handed to the one waiting notification it
// concerns. Servers differ in ids: some give several notifications the same
// one, some answer 0. A signal for an id that several notifications got
// goes to the newest of them only, so that one click leads to one page, and
// 0 names no notification at all.
class Listener {
public:
    // One notification, from just before its posting until its outcome.
    struct Waiter {
        // Signals heard before its posting began, which cannot concern it.
        std::uint64_t heard_before = 0;
        bool known = false;      // the id and the server's name are known
        std::uint32_t id = 0;
        std::string server;
        // The order in which the server took the notifications: the
        // highest is the newest.
        std::uint32_t order = 0;
        std::optional<NotificationResponse> outcome;
    };

    struct Heard {
        std::string sender;
        // Nothing: every notification of that sender.
        std::optional<std::uint32_t> id;
        NotificationResponse response;
        std::uint64_t number = 0;
        bool taken = false;
    };

    Listener() : context_(g_main_context_new()) {}
    ~Listener() {
        stop();
        g_main_context_unref(context_);
    }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // Starts listening on `bus`, once; returns when the subscriptions are
    // made, so that a notification posted afterwards cannot be answered
    // unheard.
    Result<void> start(GDBusConnection* bus);
    // Ends the listening thread; notifications still waiting stay so.
    void stop();

    std::shared_ptr<Waiter> begin();
    void learn(Waiter& waiter, Taken taken);
    NotificationResponse wait(Waiter& waiter);
    void end(const std::shared_ptr<Waiter>& waiter);

    // On the listening thread.
    void hear(Heard heard);
    void released() { ++released_; }

private:
    void run(GObjectPtr<GDBusConnection> bus);
    bool any_unknown() const {
        return std::any_of(waiters_.begin(), waiters_.end(), [](const auto& w) { return !w->known; });
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::shared_ptr<Waiter>> waiters_;
    // Signals that matched no known notification while a posting was under
    // way: they may concern the notification it is about to learn the id of.
    std::deque<Heard> early_;
    std::uint64_t heard_ = 0;

    GMainContext* context_;
    std::thread thread_;
    bool listening_ = false;
    std::atomic<bool> stopping_{false};
    int released_ = 0;  // subscriptions whose data GLib let go of; listening thread only
};

void on_action(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*, GVariant* parameters,
               gpointer data) noexcept {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) return;
    std::uint32_t id = 0;
    const char* action = nullptr;
    g_variant_get(parameters, "(u&s)", &id, &action);
    // The only action offered is the default one, a click on the notification.
    if (std::string_view(action) != "default") return;
    static_cast<Listener*>(data)->hear({sender ? sender : "", id, NotificationResponse::Clicked});
}

void on_closed(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*, GVariant* parameters,
               gpointer data) noexcept {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) return;
    std::uint32_t id = 0, reason = 0;
    g_variant_get(parameters, "(uu)", &id, &reason);
    static_cast<Listener*>(data)->hear({sender ? sender : "", id, NotificationResponse::Dismissed});
}

// The server left the bus (or was replaced): its notifications are gone, and
// nobody else may answer for them.
void on_owner_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                      gpointer data) noexcept {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sss)"))) return;
    const char *name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
    g_variant_get(parameters, "(&s&s&s)", &name, &old_owner, &new_owner);
    if (old_owner[0] != '\0')
        static_cast<Listener*>(data)->hear({old_owner, std::nullopt, NotificationResponse::Dismissed});
}

void on_released(gpointer data) noexcept { static_cast<Listener*>(data)->released(); }

Result<void> Listener::start(GDBusConnection* bus) {
    std::unique_lock lock(mutex_);
    if (thread_.joinable()) {
        changed_.wait(lock, [&] { return listening_; });
        return {};
    }
    try {
        thread_ = std::thread([this, bus = GObjectPtr<GDBusConnection>::retain(bus)]() mutable { run(std::move(bus)); });
    } catch (const std::system_error&) {
        return mv::error("no thread to listen to the notification server");
    }
    changed_.wait(lock, [&] { return listening_; });
    return {};
}

void Listener::stop() {
    {
        std::lock_guard lock(mutex_);
        if (!thread_.joinable()) return;
    }
    stopping_ = true;
    g_main_context_wakeup(context_);
    thread_.join();
}

void Listener::run(GObjectPtr<GDBusConnection> bus) {
    g_main_context_push_thread_default(context_);
    GDBusConnection* connection = bus.get();
    // The server's name is checked when a signal is heard.
    const guint subscriptions[] = {
        g_dbus_connection_signal_subscribe(connection, nullptr, server_interface, "ActionInvoked", server_path,
                                           nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_action, this, on_released),
        g_dbus_connection_signal_subscribe(connection, nullptr, server_interface, "NotificationClosed", server_path,
                                           nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_closed, this, on_released),
        g_dbus_connection_signal_subscribe(connection, "org.freedesktop.DBus", "org.freedesktop.DBus",
                                           "NameOwnerChanged", "/org/freedesktop/DBus", server_name,
                                           G_DBUS_SIGNAL_FLAGS_NONE, on_owner_changed, this, on_released),
    };
    {
        std::lock_guard lock(mutex_);
        listening_ = true;
    }
    changed_.notify_all();
    while (!stopping_.load()) g_main_context_iteration(context_, TRUE);
    for (guint id : subscriptions) g_dbus_connection_signal_unsubscribe(connection, id);
    // GLib lets go of each subscription's data on this thread's context.
    while (released_ < static_cast<int>(std::size(subscriptions))) g_main_context_iteration(context_, TRUE);
    g_main_context_pop_thread_default(context_);
}

std::shared_ptr<Listener::Waiter> Listener::begin() {
    auto waiter = std::make_shared<Waiter>();
    std::lock_guard lock(mutex_);
    waiter->heard_before = heard_;
    waiters_.push_back(waiter);
    return waiter;
}

void Listener::hear(Heard heard) {
    std::lock_guard lock(mutex_);
    heard.number = ++heard_;
    Waiter* newest = nullptr;
    for (const auto& w : waiters_) {
        if (!w->known || w->outcome || w->server != heard.sender) continue;
        if (!heard.id) {
            w->outcome = heard.response;
        } else if (w->id == *heard.id && (!newest || w->order > newest->order)) {
            newest = w.get();
        }
    }
    if (newest) {
        newest->outcome = heard.response;
    } else if (any_unknown()) {
        // Only a posting under way can still claim it; a flood of foreign
        // signals is not kept.
        if (early_.size() == early_signal_limit) early_.pop_front();
        early_.push_back(std::move(heard));
    }
    changed_.notify_all();
}

void Listener::learn(Waiter& waiter, Taken taken) {
    std::lock_guard lock(mutex_);
    const std::uint32_t id = taken.id;
    waiter.known = true;
    waiter.id = id;
    waiter.server = std::move(taken.server);
    waiter.order = taken.order;
    if (id == 0) {
        // Every signal for 0 would be a guess: the notification is shown but
        // nobody follows it.
        waiter.outcome = NotificationResponse::Dismissed;
    } else {
        for (auto& heard : early_) {
            if (heard.number <= waiter.heard_before || heard.taken || heard.sender != waiter.server) continue;
            if (heard.id && *heard.id != id) continue;
            heard.taken = heard.id.has_value();
            waiter.outcome = heard.response;
            break;
        }
    }
    if (!any_unknown()) early_.clear();
}

NotificationResponse Listener::wait(Waiter& waiter) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return waiter.outcome.has_value(); });
    return *waiter.outcome;
}

void Listener::end(const std::shared_ptr<Waiter>& waiter) {
    std::lock_guard lock(mutex_);
    std::erase(waiters_, waiter);
    if (!any_unknown()) early_.clear();
}

class DbusNotifications final : public NotificationsPort {
public:
    ~DbusNotifications() override { listener_->stop(); }

    void set_identity(NotificationIdentity identity) override {
        std::lock_guard lock(mutex_);
        identity_ = std::move(identity);
    }

    Result<NotificationResponse> post_and_wait(const Notification& notification,
                                               UniqueFunction<void()> posted) override;
    Result<void> post(const Notification& notification, Clock::time_point deadline) override;

private:
    // Asks the server whether it reads markup in the body, then posts. The
    // two calls share one deadline.
    Result<Taken> send(GDBusConnection* bus, const Notification& notification,
                                                       Clock::time_point deadline);

    std::mutex mutex_;
    NotificationIdentity identity_;
    // Shared with the notifications that wait on it, so that it outlives
    // them.
    std::shared_ptr<Listener> listener_ = std::make_shared<Listener>();
};

Result<GObjectPtr<GDBusConnection>> session_bus() {
    GError* raw_error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error);
    if (!bus) {
        GErrorPtr error(raw_error);
        return mv::error(std::string("no session bus: ") + error->message);
    }
    return GObjectPtr<GDBusConnection>::adopt(bus);
}

Result<Taken> DbusNotifications::send(GDBusConnection* bus, const Notification& notification,
                                      Clock::time_point deadline) {
    auto capabilities = call(bus, "GetCapabilities", nullptr, "(as)", remaining_ms(deadline));
    if (!capabilities) return mv::error(capabilities.error());
    bool markup = false;
    {
        GVariantIter* iter = nullptr;
        const char* capability = nullptr;
        g_variant_get(capabilities->body.get(), "(as)", &iter);
        while (g_variant_iter_loop(iter, "&s", &capability))
            if (std::string_view(capability) == "body-markup") markup = true;
        g_variant_iter_free(iter);
    }

    NotificationIdentity identity;
    {
        std::lock_guard lock(mutex_);
        identity = identity_;
    }
    const std::string summary = wire_text(notification.title);
    std::string body = wire_text(notification.body);
    if (markup) body = escape_markup(body);

    // The default action is what a click on the notification invokes; its
    // label is not shown as a button by servers that follow the convention.
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&actions, "s", "default");
    g_variant_builder_add(&actions, "s", "");
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(TRUE));
    if (identity.desktop_entry) {
        const std::string entry = wire_text(*identity.desktop_entry);
        g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(entry.c_str()));
    }
    // The program's icon: its name in the icon theme, or its pixels as the
    // image notification servers take (width, height, row stride, alpha,
    // bits per sample, channels, data).
    const std::string icon = identity.icon_name ? wire_text(*identity.icon_name) : std::string();
    const std::size_t icon_size = identity.icon_size > 0 ? static_cast<std::size_t>(identity.icon_size) : 0;
    if (icon.empty() && icon_size > 0 && identity.icon_rgba.size() == icon_size * icon_size * 4) {
        const int side = identity.icon_size;
        GVariant* pixels = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, identity.icon_rgba.data(),
                                                     identity.icon_rgba.size(), 1);
        g_variant_builder_add(&hints, "{sv}", "image-data",
                              g_variant_new("(iiibii@ay)", side, side, side * 4, TRUE, 8, 4, pixels));
    }
    const std::string app_name = wire_text(identity.app_name);
    GVariant* parameters = g_variant_new("(susssasa{sv}i)", app_name.c_str(), 0u, icon.c_str(), summary.c_str(),
                                         body.c_str(), &actions, &hints, -1);
    auto reply = call(bus, "Notify", parameters, "(u)", remaining_ms(deadline));
    if (!reply) return mv::error(reply.error());
    std::uint32_t id = 0;
    g_variant_get(reply->body.get(), "(u)", &id);
    return Taken{id, std::move(reply->sender), reply->serial};
}

Result<void> DbusNotifications::post(const Notification& notification, Clock::time_point deadline) {
    if (Clock::now() >= deadline) return mv::error("no time was left to post the notification");
    auto bus = session_bus();
    if (!bus) return mv::error(bus.error());
    auto sent = send(bus->get(), notification, deadline);
    if (!sent) return mv::error(sent.error());
    return {};
}

Result<NotificationResponse> DbusNotifications::post_and_wait(const Notification& notification,
                                                              UniqueFunction<void()> posted) {
    auto bus = session_bus();
    if (!bus) return mv::error(bus.error());
    std::shared_ptr<Listener> listener = listener_;
    if (auto listening = listener->start(bus->get()); !listening) return mv::error(listening.error());
    auto waiter = listener->begin();
    auto sent = send(bus->get(), notification, Clock::now() + std::chrono::milliseconds(thread_call_timeout_ms));
    if (!sent) {
        listener->end(waiter);
        return mv::error(sent.error());
    }
    posted();
    listener->learn(*waiter, std::move(*sent));
    const NotificationResponse outcome = listener->wait(*waiter);
    listener->end(waiter);
    return outcome;
}

}  // namespace

std::unique_ptr<NotificationsPort> make_notifications() { return std::make_unique<DbusNotifications>(); }

}  // namespace mv::gtk
