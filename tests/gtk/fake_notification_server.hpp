#pragma once

// The fake notification server (tests/support/fake-notifications) as a
// child process of a test or a benchmark, with its control interface. The
// program runs on a private session bus (dbus-run-session), which the
// server joins.

#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

extern char** environ;

namespace mv::test {

using Json = nlohmann::json;

// The test's own connection to the session bus; null without one.
inline GDBusConnection* test_bus() {
    static GDBusConnection* bus = [] {
        if (!g_getenv("DBUS_SESSION_BUS_ADDRESS")) return static_cast<GDBusConnection*>(nullptr);
        return g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    }();
    return bus;
}

inline bool server_present() {
    GVariant* reply = g_dbus_connection_call_sync(
        test_bus(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", "org.freedesktop.Notifications"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000,
        nullptr, nullptr);
    gboolean owned = FALSE;
    if (reply) {
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
    }
    return owned;
}

// The fake server as a child process, with its control interface.
class FakeServer {
public:
    explicit FakeServer(std::vector<std::string> flags = {}) {
        std::vector<std::string> args = {"/usr/bin/python3", MV_FAKE_NOTIFICATIONS};
        args.insert(args.end(), flags.begin(), flags.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = 0;
        // Only a guard against a hang; the server is up within a second.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (pid_ && !server_present() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ~FakeServer() { stop(); }

    bool up() const { return pid_ != 0 && server_present(); }

    void stop() {
        if (!pid_) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        pid_ = 0;
        // The bus drops the name when the process is gone; wait for that, so
        // the next test starts on an empty bus.
        while (server_present()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    // The recorded calls; null when the server cannot be asked.
    Json calls() {
        GVariant* reply = control("Calls", nullptr, G_VARIANT_TYPE("(s)"));
        if (!reply) return nullptr;
        const char* text = nullptr;
        g_variant_get(reply, "(&s)", &text);
        Json calls = Json::parse(text);
        g_variant_unref(reply);
        return calls;
    }
    void click(std::uint32_t id) { unref(control("Click", g_variant_new("(u)", id), nullptr)); }
    void close(std::uint32_t id, std::uint32_t reason) {
        unref(control("Close", g_variant_new("(uu)", id, reason), nullptr));
    }

private:
    GVariant* control(const char* method, GVariant* args, const GVariantType* type) {
        GVariant* reply = g_dbus_connection_call_sync(test_bus(), "org.freedesktop.Notifications", "/org/morvane/Test",
                                                      "org.morvane.Test.Notifications", method, args, type,
                                                      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        // The test's own checks of what the server saw then fail.
        if (!reply) std::fprintf(stderr, "fake-notifications did not answer %s\n", method);
        return reply;
    }
    static void unref(GVariant* reply) {
        if (reply) g_variant_unref(reply);
    }

    pid_t pid_ = 0;
};

}  // namespace mv::test
