// The Secret Service store against a real gnome-keyring on a private bus;
// ctest starts this program through tests/support/with-keyring.

#include <gtest/gtest.h>

#include <libsecret/secret.h>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "bridge/speicher.hpp"
#include "mv/app.hpp"
#include "mv/gtk_platform.hpp"
#include "mv/secret_store.hpp"

namespace {

const std::string service = "com.morvane.desktop.live";

// Every item the keyring holds for (service, account), whatever else its
// attributes say, so that a second item for one key cannot hide; locked
// items count too, and nothing is unlocked.
int items_for(const std::string& svc, const std::string& account) {
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(svc.c_str()));
    g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
    GError* error = nullptr;
    SecretService* secrets = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    EXPECT_EQ(error, nullptr);
    GList* found = secrets ? secret_service_search_sync(secrets, nullptr, attributes,
                                                        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL), nullptr,
                                                        &error)
                           : nullptr;
    EXPECT_EQ(error, nullptr);
    const int count = static_cast<int>(g_list_length(found));
    g_list_free_full(found, g_object_unref);
    if (secrets) g_object_unref(secrets);
    g_hash_table_unref(attributes);
    if (error) g_error_free(error);
    return count;
}

std::optional<std::string> lookup(const std::string& svc, const std::string& account) {
    auto value = mv::secret::lookup(svc, account);
    EXPECT_TRUE(value) << (value ? "" : value.error());
    return value ? *value : std::nullopt;
}

TEST(SecretStore, RoundTripKeepsEveryByte) {
    const std::string values[] = {
        "{\"access\":\"a\",\"refresh\":\"r\"}",
        "Zug \xe2\x99\x9e e4\r\n",
        std::string("nul\0inside\xff\xfe", 13),
        std::string(1, '\0'),
        "",
    };
    for (const auto& value : values) {
        ASSERT_TRUE(mv::secret::store(service, "round-trip", value));
        EXPECT_EQ(lookup(service, "round-trip"), value) << value.size() << " bytes";
    }
    ASSERT_TRUE(mv::secret::clear(service, "round-trip"));
}

TEST(SecretStore, MissingItemIsNothingAndClearingItSucceeds) {
    EXPECT_EQ(lookup(service, "never-stored"), std::nullopt);
    auto cleared = mv::secret::clear(service, "never-stored");
    EXPECT_TRUE(cleared) << (cleared ? "" : cleared.error());
    ASSERT_TRUE(mv::secret::store(service, "kurz", "x"));
    ASSERT_TRUE(mv::secret::clear(service, "kurz"));
    EXPECT_EQ(lookup(service, "kurz"), std::nullopt);
    EXPECT_TRUE(mv::secret::clear(service, "kurz"));
}

TEST(SecretStore, OneItemPerServiceAndAccount) {
    ASSERT_TRUE(mv::secret::store(service, "tokens", "first"));
    ASSERT_TRUE(mv::secret::store(service, "tokens", "second"));
    EXPECT_EQ(lookup(service, "tokens"), "second");
    EXPECT_EQ(items_for(service, "tokens"), 1);

    // Neither attribute alone finds an item.
    ASSERT_TRUE(mv::secret::store("com.morvane.desktop.beta", "tokens", "beta"));
    ASSERT_TRUE(mv::secret::store(service, "tokens-2", "other key"));
    EXPECT_EQ(lookup(service, "tokens"), "second");
    EXPECT_EQ(lookup("com.morvane.desktop.beta", "tokens"), "beta");

    ASSERT_TRUE(mv::secret::clear(service, "tokens"));
    EXPECT_EQ(items_for(service, "tokens"), 0);
    EXPECT_EQ(lookup("com.morvane.desktop.beta", "tokens"), "beta") << "clearing one item leaves the others";
    EXPECT_EQ(lookup(service, "tokens-2"), "other key");
    ASSERT_TRUE(mv::secret::clear("com.morvane.desktop.beta", "tokens"));
    ASSERT_TRUE(mv::secret::clear(service, "tokens-2"));
}

TEST(SecretStore, ParallelCallsOnDifferentKeys) {
    // The shell's storage commands run on several worker threads at once.
    std::vector<std::thread> threads;
    std::atomic<int> wrong = 0;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &wrong] {
            for (int i = 0; i < 8; ++i) {
                const std::string key = "parallel-" + std::to_string(t) + "-" + std::to_string(i);
                const std::string value = "value " + key;
                if (!mv::secret::store(service, key, value)) ++wrong;
                auto got = mv::secret::lookup(service, key);
                if (!got || *got != value) ++wrong;
                if (!mv::secret::clear(service, key)) ++wrong;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong, 0);
}

// Locks every collection of the keyring over the Secret Service's own Lock
// call, as the desktop does when the screen locks. The bus these tests run on
// can start no password prompt, so nothing can unlock it again.
void lock_keyring() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    ASSERT_NE(bus, nullptr);
    GVariant* collections = g_dbus_connection_call_sync(
        bus, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.freedesktop.Secret.Service", "Collections"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
    ASSERT_NE(collections, nullptr) << error->message;
    GVariant* boxed = nullptr;
    g_variant_get(collections, "(v)", &boxed);
    GVariant* locked = g_dbus_connection_call_sync(
        bus, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "Lock",
        g_variant_new("(@ao)", boxed), G_VARIANT_TYPE("(aoo)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
    ASSERT_NE(locked, nullptr) << error->message;
    const gchar* prompt = nullptr;
    GVariant* done = nullptr;
    g_variant_get(locked, "(@ao&o)", &done, &prompt);
    EXPECT_STREQ(prompt, "/") << "locking needs no prompt";
    EXPECT_GT(g_variant_n_children(done), 0u);
    g_variant_unref(done);
    g_variant_unref(locked);
    g_variant_unref(collections);
    g_object_unref(bus);
}

// A keyring that is locked and cannot be unlocked holds the item, but the
// shell cannot read or remove it: each of get, set and remove fails, none of
// them answers "no item", and the item is still there afterwards.
TEST(LockedKeyring, EveryCallFailsAndTheItemStays) {
    ASSERT_TRUE(mv::secret::store(service, "tokens", "{\"refresh\":\"r\"}"));
    lock_keyring();

    auto read = mv::secret::lookup(service, "tokens");
    EXPECT_FALSE(read) << "a locked item read as " << (read && *read ? **read : "no item");
    auto never = mv::secret::lookup(service, "never-stored");
    EXPECT_FALSE(never) << "a locked keyring cannot say that it holds no item";
    EXPECT_FALSE(mv::secret::clear(service, "tokens"));
    EXPECT_FALSE(mv::secret::store(service, "tokens", "new"));
    EXPECT_EQ(items_for(service, "tokens"), 1);

    auto made = mv::gtk::make_platform({});
    ASSERT_TRUE(made) << made.error();
    mv::App app((*made)->ports(), mv::FrameworkConfig{});
    auto got = morvane::secure_get(app, "tokens");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "keychain");
    auto set = morvane::secure_set(app, "tokens", "new");
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error(), "keychain");
    auto removed = morvane::secure_remove(app, "tokens");
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error(), "keychain");
    EXPECT_EQ(items_for(service, "tokens"), 1) << "the sign-out left the token but said it was gone";
}

// With no Secret Service on the bus at all, the same: failures, never "no
// item".
TEST(NoSecretService, EveryCallFails) {
    auto read = mv::secret::lookup(service, "tokens");
    EXPECT_FALSE(read) << "an absent keyring read as " << (read && *read ? **read : "no item");
    EXPECT_FALSE(mv::secret::store(service, "tokens", "v"));
    EXPECT_FALSE(mv::secret::clear(service, "tokens"));

    auto made = mv::gtk::make_platform({});
    ASSERT_TRUE(made) << made.error();
    mv::App app((*made)->ports(), mv::FrameworkConfig{});
    auto text = [](const auto& answer) { return answer ? std::string("success") : answer.error(); };
    EXPECT_EQ(text(morvane::secure_get(app, "tokens")), "keychain");
    EXPECT_EQ(text(morvane::secure_set(app, "tokens", "v")), "keychain");
    EXPECT_EQ(text(morvane::secure_remove(app, "tokens")), "keychain");
}

// The shell's storage commands over the real desktop backend, which is built
// but never run: its keyring calls need no main loop.
class ShellStorage : public ::testing::Test {
protected:
    void SetUp() override {
        auto made = mv::gtk::make_platform({});
        ASSERT_TRUE(made) << made.error();
        platform = std::move(*made);
        app = std::make_unique<mv::App>(platform->ports(), mv::FrameworkConfig{});
    }
    void TearDown() override {
        app.reset();
        platform.reset();
    }
    std::unique_ptr<mv::gtk::GtkPlatform> platform;
    std::unique_ptr<mv::App> app;
};

TEST_F(ShellStorage, ValueLimitIsCheckedBeforeTheKeyring) {
    const std::string largest(65536, 'v');
    ASSERT_TRUE(morvane::secure_set(*app, "tokens", largest));
    EXPECT_EQ(lookup(service, "tokens"), largest);

    auto refused = morvane::secure_set(*app, "tokens", std::string(65537, 'w'));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "too large");
    EXPECT_EQ(lookup(service, "tokens"), largest) << "a refused value leaves the item as it was";

    auto read = morvane::secure_get(*app, "tokens");
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, largest);
    ASSERT_TRUE(morvane::secure_remove(*app, "tokens"));
    EXPECT_EQ(*morvane::secure_get(*app, "tokens"), std::nullopt);
    EXPECT_TRUE(morvane::secure_remove(*app, "tokens"));
}

TEST_F(ShellStorage, ItemThatIsNotTextIsAKeychainFailure) {
    ASSERT_TRUE(mv::secret::store(service, "binaer", "\xff\xfe\x00"));
    auto read = morvane::secure_get(*app, "binaer");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), "keychain");
    ASSERT_TRUE(mv::secret::clear(service, "binaer"));
}

}  // namespace
