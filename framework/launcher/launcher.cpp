// morvane-launch [link...]: starts Morvane, or hands the links to the
// Morvane that already runs.
//
// A running Morvane owns its application id on the session bus and answers
// the application interface there. The links go to it with Open (no links:
// Activate, which brings its window forward) and this program ends; the
// shell and its libraries are never loaded. When nobody owns the id, or
// without a session bus, this program becomes the shell beside it, which
// then handles the links itself (and, should another start have won the id
// in between, hands them over in turn).
//
// A running Morvane that does not answer within a few seconds would lose
// the links either way; this program then says so and ends with status 1,
// rather than waiting for the bus's own, much longer limit.

#include <gio/gio.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "mv/build_settings.hpp"

namespace {

constexpr int answer_limit_ms = 5000;

// "/com/morvane/desktop" for "com.morvane.desktop", as the application
// exports its interface.
std::string object_path(const std::string& id) {
    std::string path = "/" + id;
    for (char& c : path) {
        if (c == '.') c = '/';
        else if (c == '-') c = '_';
    }
    return path;
}

// Each argument as the application would hand it on itself: a link stays
// as it is, a file name becomes its file link.
std::vector<std::string> links_of(int argc, char** argv) {
    std::vector<std::string> links;
    for (int i = 1; i < argc; ++i) {
        GFile* file = g_file_new_for_commandline_arg(argv[i]);
        char* uri = g_file_get_uri(file);
        if (uri) links.emplace_back(uri);
        g_free(uri);
        g_object_unref(file);
    }
    return links;
}

// The token the desktop gave this start, so that the running Morvane may
// raise its window: a desktop that prevents focus stealing lets a window
// come forward only for a start the user asked for. Wayland desktops pass
// it as XDG_ACTIVATION_TOKEN, X11 ones as DESKTOP_STARTUP_ID; the toolkit
// of the running program reads "activation-token" or "desktop-startup-id"
// (GTK 3 only the latter, on either), so both carry whichever was given.
void add_activation_token(GVariantBuilder& platform_data) {
    const auto usable = [](const char* name) -> const char* {
        const char* value = g_getenv(name);
        return value && *value && g_utf8_validate(value, -1, nullptr) ? value : nullptr;
    };
    const char* activation = usable("XDG_ACTIVATION_TOKEN");
    const char* startup = usable("DESKTOP_STARTUP_ID");
    if (!activation) activation = startup;
    if (!startup) startup = activation;
    if (activation) g_variant_builder_add(&platform_data, "{sv}", "activation-token", g_variant_new_string(activation));
    if (startup) g_variant_builder_add(&platform_data, "{sv}", "desktop-startup-id", g_variant_new_string(startup));
}

enum class Handover { Done, NoneRunning, NoAnswer };

Handover hand_over(const std::string& id, const std::vector<std::string>& links) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        g_clear_error(&error);
        return Handover::NoneRunning;
    }
    GVariantBuilder platform_data;
    g_variant_builder_init(&platform_data, G_VARIANT_TYPE("a{sv}"));
    add_activation_token(platform_data);
    GVariant* parameters = nullptr;
    const char* method = "Activate";
    if (links.empty()) {
        parameters = g_variant_new("(a{sv})", &platform_data);
    } else {
        GVariantBuilder uris;
        g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
        for (const auto& link : links) g_variant_builder_add(&uris, "s", link.c_str());
        parameters = g_variant_new("(asa{sv})", &uris, &platform_data);
        method = "Open";
    }
    // Sent straight to the id: the bus answers at once that nobody owns it
    // when Morvane does not run, which saves asking first.
    GVariant* reply = g_dbus_connection_call_sync(bus, id.c_str(), object_path(id).c_str(), "org.freedesktop.Application",
                                                  method, parameters, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                                  answer_limit_ms, nullptr, &error);
    Handover result = Handover::Done;
    if (reply) {
        g_variant_unref(reply);
    } else if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
               g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER)) {
        result = Handover::NoneRunning;
    } else {
        result = Handover::NoAnswer;
    }
    g_clear_error(&error);
    g_object_unref(bus);
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string id(mv::build_settings::identifier);
    switch (hand_over(id, links_of(argc, argv))) {
    case Handover::Done:
        return 0;
    case Handover::NoAnswer:
        std::fprintf(stderr, "Morvane konnte nicht starten: das laufende Morvane antwortet nicht\n");
        return 1;
    case Handover::NoneRunning:
        break;
    }
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    const auto shell = (ec ? std::filesystem::path(argv[0]) : self).parent_path() / "morvane";
    argv[0] = const_cast<char*>(shell.c_str());
    execv(shell.c_str(), argv);
    std::perror("Morvane konnte nicht starten");
    return 1;
}
