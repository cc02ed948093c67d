// The notification backend against a fake notification server on a private
// session bus (tests/support/fake-notifications): what reaches the server,
// and how clicks, dismissals, strangers and a vanishing server come back.
//
// Run on a private bus that starts no service on demand (dbus-run-session
// --config-file=tests/support/bus-without-services.conf), so that a
// notification daemon installed on the machine never answers in the fake
// server's place; without a session bus the tests are skipped.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fake_notification_server.hpp"
#include "mv/gtk/notifications.hpp"

namespace {

using mv::test::FakeServer;
using mv::test::Json;
using mv::test::server_present;
using mv::test::test_bus;

// One notification waiting on a thread of its own, as the shell runs it.
struct Waiting {
    std::promise<void> posted_promise;
    std::future<void> posted = posted_promise.get_future();
    std::future<mv::Result<mv::NotificationResponse>> outcome;

    Waiting(mv::NotificationsPort& port, mv::Notification notification) {
        outcome = std::async(std::launch::async, [this, &port, notification] {
            return port.post_and_wait(notification, [this] { posted_promise.set_value(); });
        });
    }
    bool was_posted() { return posted.wait_for(std::chrono::seconds(30)) == std::future_status::ready; }
    mv::Result<mv::NotificationResponse> result() {
        if (outcome.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
            return mv::error("the wait did not end");
        return outcome.get();
    }
};

class Notifications : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test_bus()) GTEST_SKIP() << "no session bus";
        port->set_identity({"Morvane", std::string("com.morvane.desktop"), std::string("com.morvane.desktop"), {}, 0});
    }
    // Posts without following, with time to spare.
    mv::Result<void> post(const mv::Notification& notification) {
        return port->post(notification, std::chrono::steady_clock::now() + std::chrono::seconds(10));
    }
    std::unique_ptr<mv::NotificationsPort> port = mv::gtk::make_notifications();
};

TEST_F(Notifications, PostsTitleTextActionAndHintsThenReportsTheClick) {
    FakeServer server;
    ASSERT_TRUE(server.up());
    Waiting waiting(*port, {"Zug in Partie 7", "Gegner zog e2-e4"});
    ASSERT_TRUE(waiting.was_posted());
    const Json calls = server.calls();
    ASSERT_EQ(calls.size(), 1u);
    const Json& posted = calls[0];
    EXPECT_EQ(posted["app_name"], "Morvane");
    EXPECT_EQ(posted["app_icon"], "com.morvane.desktop") << "the installed icon, by its name";
    EXPECT_EQ(posted["summary"], "Zug in Partie 7");
    EXPECT_EQ(posted["body"], "Gegner zog e2-e4");
    EXPECT_EQ(posted["actions"], Json::parse(R"(["default", ""])"));
    EXPECT_EQ(posted["hints"], Json::parse(R"({"desktop-entry": "com.morvane.desktop", "suppress-sound": true})"));
    EXPECT_EQ(posted["replaces_id"], 0);
    server.click(posted["id"]);
    auto result = waiting.result();
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, mv::NotificationResponse::Clicked);
}

TEST_F(Notifications, WithoutAnInstalledEntryNoDesktopEntryIsNamedAndTheIconGoesAsPixels) {
    // A 2 x 2 icon, one colour per pixel.
    const std::vector<unsigned char> rgba = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 9, 8, 7, 0};
    port->set_identity({"Morvane", std::nullopt, std::nullopt, rgba, 2});
    FakeServer server;
    ASSERT_TRUE(server.up());
    ASSERT_TRUE(post({"t", "b"}));
    const Json calls = server.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]["app_name"], "Morvane");
    EXPECT_EQ(calls[0]["app_icon"], "");
    const Json image = {2, 2, 8, true, 8, 4, Json(rgba)};
    EXPECT_EQ(calls[0]["hints"], Json({{"image-data", image}, {"suppress-sound", true}}));
}

TEST_F(Notifications, ADismissalOrAVanishingServerEndsTheWaitWithoutAClick) {
    FakeServer server;
    ASSERT_TRUE(server.up());
    Waiting closed(*port, {"a", "b"});
    ASSERT_TRUE(closed.was_posted());
    Waiting orphaned(*port, {"c", "d"});
    ASSERT_TRUE(orphaned.was_posted());
    server.close(1, 2);
    auto result = closed.result();
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, mv::NotificationResponse::Dismissed);
    // The second one's server goes away before anyone answered it.
    server.stop();
    result = orphaned.result();
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, mv::NotificationResponse::Dismissed);
}

TEST_F(Notifications, AnotherProgramCannotClickForTheServer) {
    FakeServer server;
    ASSERT_TRUE(server.up());
    Waiting waiting(*port, {"a", "b"});
    ASSERT_TRUE(waiting.was_posted());
    // A stranger on the bus sends the click signal for the same id, then
    // asks the server to close the notification; the bus delivers both in
    // that order, so a wait that believed the stranger would end clicked.
    GError* error = nullptr;
    GDBusConnection* stranger = g_dbus_connection_new_for_address_sync(
        g_getenv("DBUS_SESSION_BUS_ADDRESS"),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    ASSERT_NE(stranger, nullptr);
    ASSERT_TRUE(g_dbus_connection_emit_signal(stranger, nullptr, "/org/freedesktop/Notifications",
                                              "org.freedesktop.Notifications", "ActionInvoked",
                                              g_variant_new("(us)", 1u, "default"), nullptr));
    GVariant* reply = g_dbus_connection_call_sync(stranger, "org.freedesktop.Notifications", "/org/morvane/Test",
                                                  "org.morvane.Test.Notifications", "Close",
                                                  g_variant_new("(uu)", 1u, 2u), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                  5000, nullptr, nullptr);
    ASSERT_NE(reply, nullptr);
    g_variant_unref(reply);
    auto result = waiting.result();
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, mv::NotificationResponse::Dismissed);
    g_object_unref(stranger);
}

TEST_F(Notifications, ASignalForAnIdSeveralNotificationsGotReachesTheNewestOnly) {
    // Declared first, so that the server, going away first, ends every wait
    // even when a check fails.
    std::vector<std::unique_ptr<Waiting>> waiting;
    FakeServer server({"--id", "7"});
    ASSERT_TRUE(server.up());
    for (const char* title : {"a", "b", "c"}) {
        waiting.push_back(std::make_unique<Waiting>(*port, mv::Notification{title, "t"}));
        ASSERT_TRUE(waiting.back()->was_posted());
    }
    const auto still_waiting = [&](std::size_t i) {
        return waiting[i]->outcome.wait_for(std::chrono::milliseconds(200)) == std::future_status::timeout;
    };
    server.click(7);
    auto result = waiting[2]->result();
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, mv::NotificationResponse::Clicked);
    EXPECT_TRUE(still_waiting(0) && still_waiting(1)) << "one click answered several notifications";
    server.close(7, 2);
    result = waiting[1]->result();
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, mv::NotificationResponse::Dismissed);
    EXPECT_TRUE(still_waiting(0));
    // A server that leaves takes every notification of its own with it.
    server.stop();
    result = waiting[0]->result();
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, mv::NotificationResponse::Dismissed);
}

TEST_F(Notifications, ANotificationTheServerCallsZeroCannotBeFollowed) {
    std::optional<Waiting> waiting;
    FakeServer server({"--id", "0"});
    ASSERT_TRUE(server.up());
    waiting.emplace(*port, mv::Notification{"a", "b"});
    ASSERT_TRUE(waiting->was_posted());
    // Shown, but no signal can name it: the wait ends at once, without a
    // click.
    auto result = waiting->result();
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, mv::NotificationResponse::Dismissed);
}

TEST_F(Notifications, NoServerOrARefusingOneIsAPostingFailure) {
    ASSERT_FALSE(server_present());
    {
        Waiting waiting(*port, {"a", "b"});
        EXPECT_FALSE(waiting.result());
        EXPECT_EQ(waiting.posted.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
        EXPECT_FALSE(post({"a", "b"}));
    }
    FakeServer refusing({"--refuse"});
    ASSERT_TRUE(refusing.up());
    Waiting waiting(*port, {"a", "b"});
    EXPECT_FALSE(waiting.result());
    EXPECT_FALSE(post({"a", "b"}));
}

TEST_F(Notifications, APostingWithoutFollowingFailsWhenTheServerHasNotTakenItByItsDeadline) {
    FakeServer slow({"--delay", "1400"});
    ASSERT_TRUE(slow.up());
    const auto now = std::chrono::steady_clock::now();
    EXPECT_FALSE(port->post({"late", "t"}, now + std::chrono::milliseconds(200)));
    EXPECT_FALSE(port->post({"gone", "t"}, now)) << "no time left";
    const Json calls = slow.calls();
    ASSERT_EQ(calls.size(), 1u) << "a posting without time left does not reach the server";
    EXPECT_EQ(calls[0]["summary"], "late");
    EXPECT_TRUE(post({"in time", "t"}));
}

TEST_F(Notifications, TheBodyIsEscapedOnlyForServersThatReadMarkup) {
    const std::string text = "a < b & <a href=\"https://example.org\">hier</a>";
    struct Case {
        std::vector<std::string> flags;
        std::string body;
    };
    const Case cases[] = {
        {{}, text},
        {{"--markup"}, "a &lt; b &amp; &lt;a href=\"https://example.org\"&gt;hier&lt;/a&gt;"},
    };
    for (const auto& c : cases) {
        FakeServer server(c.flags);
        ASSERT_TRUE(server.up());
        ASSERT_TRUE(post({"<b>Titel</b>", text}));
        const Json calls = server.calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0]["body"], c.body);
        EXPECT_EQ(calls[0]["summary"], "<b>Titel</b>") << "the summary is plain text";
    }
}

TEST_F(Notifications, TextsTheBusCannotCarryAreMadeValid) {
    FakeServer server;
    ASSERT_TRUE(server.up());
    ASSERT_TRUE(post({std::string("a\0b", 3), "x\xff" "y"}));
    const Json calls = server.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]["summary"], "ab");
    EXPECT_EQ(calls[0]["body"], "x\xEF\xBF\xBDy");
}

}  // namespace
