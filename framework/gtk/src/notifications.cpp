#include "mv/gtk/notifications.hpp"

#include <gio/gio.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gobject_ptr.hpp"

namespace mv::gtk {

namespace {

constexpr const char* server_name = "org.freedesktop.Notifications";
constexpr const char* server_path = "/org/freedesktop/Notifications";
constexpr const char* server_interface = "org.freedesktop.Notifications";

// A server that takes longer than this to accept a notification counts as
// refusing it. A notification thread may wait this long; `notify` itself
// stops waiting for it much earlier.
constexpr int thread_call_timeout_ms = 10000;
// A notification posted without a thread of its own is posted from the main
// thread, which must never wait longer than `notify` waits for its thread.
constexpr std::chrono::milliseconds main_thread_budget{1500};
// Signals that arrive between subscribing and learning the notification's
// id are kept for a second look; a flood of foreign ones is not.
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
    GObjectPtr<GDBusMessage> reply = GObjectPtr<GDBusMessage>::adopt(g_dbus_connection_send_message_with_reply_sync(
        bus, message.get(), G_DBUS_SEND_MESSAGE_FLAGS_NONE, timeout_ms, nullptr, nullptr, &raw_error));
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
    return Reply{GVariantPtr(g_variant_ref(body)), sender ? sender : ""};
}

int remaining_ms(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 1 ? 1 : static_cast<int>(left);
}

class DbusNotifications final : public NotificationsPort {
public:
    void set_identity(NotificationIdentity identity) override {
        std::lock_guard lock(mutex_);
        identity_ = std::move(identity);
    }

    Result<NotificationResponse> post_and_wait(const Notification& notification,
                                               UniqueFunction<void()> posted) override;
    Result<void> post(const Notification& notification) override;

private:
    // Asks the server whether it reads markup in the body, then posts. The
    // two calls share one deadline. Answers the id and the server's unique
    // name, which alone may answer for this notification.
    Result<std::pair<std::uint32_t, std::string>> send(GDBusConnection* bus, const Notification& notification,
                                                       Clock::time_point deadline);

    std::mutex mutex_;
    NotificationIdentity identity_;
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

Result<std::pair<std::uint32_t, std::string>> DbusNotifications::send(GDBusConnection* bus,
                                                                      const Notification& notification,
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
    return std::pair{id, std::move(reply->sender)};
}

Result<void> DbusNotifications::post(const Notification& notification) {
    auto bus = session_bus();
    if (!bus) return mv::error(bus.error());
    auto sent = send(bus->get(), notification, Clock::now() + main_thread_budget);
    if (!sent) return mv::error(sent.error());
    return {};
}

// What one waiting notification has heard from the bus. Touched only on the
// waiting thread, from which its signal callbacks are dispatched.
struct Watch {
    struct Heard {
        std::string sender;
        // Nothing: every notification of that sender.
        std::optional<std::uint32_t> id;
        NotificationResponse response;
    };

    bool known = false;          // the id and the server's name are known
    std::uint32_t id = 0;
    std::string server;
    std::vector<Heard> early;    // heard before they were known
    std::optional<NotificationResponse> outcome;
    int released = 0;            // subscriptions whose data GLib let go of

    // Only the server that took the notification may answer for it: another
    // program on the bus could send the same signal with the same id.
    void hear(Heard heard) {
        if (outcome) return;
        if (!known) {
            if (early.size() < early_signal_limit) early.push_back(std::move(heard));
            return;
        }
        if (heard.sender == server && (!heard.id || *heard.id == id)) outcome = heard.response;
    }

    void learn(std::uint32_t notification_id, std::string server_name) {
        known = true;
        id = notification_id;
        server = std::move(server_name);
        for (auto& heard : std::exchange(early, {})) hear(std::move(heard));
    }
};

void on_action(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*, GVariant* parameters,
               gpointer data) noexcept {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) return;
    std::uint32_t id = 0;
    const char* action = nullptr;
    g_variant_get(parameters, "(u&s)", &id, &action);
    // The only action offered is the default one, a click on the notification.
    if (std::string_view(action) != "default") return;
    static_cast<Watch*>(data)->hear({sender ? sender : "", id, NotificationResponse::Clicked});
}

void on_closed(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*, GVariant* parameters,
               gpointer data) noexcept {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) return;
    std::uint32_t id = 0, reason = 0;
    g_variant_get(parameters, "(uu)", &id, &reason);
    static_cast<Watch*>(data)->hear({sender ? sender : "", id, NotificationResponse::Dismissed});
}

// The server left the bus (or was replaced): its notifications are gone, and
// nobody else may answer for them.
void on_owner_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                      gpointer data) noexcept {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sss)"))) return;
    const char *name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
    g_variant_get(parameters, "(&s&s&s)", &name, &old_owner, &new_owner);
    auto* watch = static_cast<Watch*>(data);
    if (old_owner[0] != '\0') watch->hear({old_owner, std::nullopt, NotificationResponse::Dismissed});
}

void on_released(gpointer data) noexcept { ++static_cast<Watch*>(data)->released; }

// A main context of the calling thread's own, so that the bus delivers this
// thread's signals here and no other loop, the main one included, has to run
// for it.
class ThreadContext {
public:
    ThreadContext() : context_(g_main_context_new()) { g_main_context_push_thread_default(context_); }
    ~ThreadContext() {
        g_main_context_pop_thread_default(context_);
        g_main_context_unref(context_);
    }
    ThreadContext(const ThreadContext&) = delete;
    ThreadContext& operator=(const ThreadContext&) = delete;
    void iterate() { g_main_context_iteration(context_, TRUE); }

private:
    GMainContext* context_;
};

Result<NotificationResponse> DbusNotifications::post_and_wait(const Notification& notification,
                                                              UniqueFunction<void()> posted) {
    auto bus = session_bus();
    if (!bus) return mv::error(bus.error());
    ThreadContext context;
    Watch watch;
    GDBusConnection* connection = bus->get();
    // Subscribed before posting, so that an answer that comes at once is not
    // missed; the server's name is checked when a signal is heard.
    const guint subscriptions[] = {
        g_dbus_connection_signal_subscribe(connection, nullptr, server_interface, "ActionInvoked", server_path,
                                           nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_action, &watch, on_released),
        g_dbus_connection_signal_subscribe(connection, nullptr, server_interface, "NotificationClosed", server_path,
                                           nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_closed, &watch, on_released),
        g_dbus_connection_signal_subscribe(connection, "org.freedesktop.DBus", "org.freedesktop.DBus",
                                           "NameOwnerChanged", "/org/freedesktop/DBus", server_name,
                                           G_DBUS_SIGNAL_FLAGS_NONE, on_owner_changed, &watch, on_released),
    };
    auto sent = send(connection, notification, Clock::now() + std::chrono::milliseconds(thread_call_timeout_ms));
    if (sent) {
        posted();
        watch.learn(sent->first, std::move(sent->second));
        while (!watch.outcome) context.iterate();
    }
    for (guint id : subscriptions) g_dbus_connection_signal_unsubscribe(connection, id);
    // GLib lets go of each subscription's data on this thread's context; the
    // watch lives on this stack, so wait until it has.
    while (watch.released < static_cast<int>(std::size(subscriptions))) context.iterate();
    if (!sent) return mv::error(sent.error());
    return *watch.outcome;
}

}  // namespace

std::unique_ptr<NotificationsPort> make_notifications() { return std::make_unique<DbusNotifications>(); }

}  // namespace mv::gtk
