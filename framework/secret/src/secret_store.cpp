#include "mv/secret_store.hpp"

#include <libsecret/secret.h>

namespace mv::secret {

namespace {

const SecretSchema* schema() {
    // The attribute names are the ones other tools use for generic passwords,
    // so the items can be found with secret-tool as service/account pairs.
    static const SecretSchema s = {
        "com.morvane.desktop.Secret",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &s;
}

// Takes the error and answers a text without the secret or the keyring's
// own message, which may quote attributes.
Unexpected<std::string> failed(GError* error) {
    std::string text = "keyring error";
    if (error) {
        text += " (" + std::to_string(error->code) + ")";
        g_error_free(error);
    }
    return mv::error(text);
}

// The keyring's items for (service, account). The search asks the keyring to
// unlock what it finds (the desktop may prompt for the password) and loads
// the secrets of unlocked items. An item that stays locked is reported as a
// failure: libsecret's simple lookup and clear treat it as missing, and the
// page would then take a locked keyring for a signed-out user, or a sign-out
// for done while the token stays behind.
// Whether "no item" can be believed: the keyring the shell stores into (the
// default collection) must be unlocked, or be unlocked now. A keyring that
// cannot search a locked collection would otherwise answer "none" for an
// item that is there. With no default collection there is nothing the shell
// could have stored.
Result<void> default_collection_open(SecretService* secrets) {
    GError* error = nullptr;
    SecretCollection* collection =
        secret_collection_for_alias_sync(secrets, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    if (error) {
        if (collection) g_object_unref(collection);
        return failed(error);
    }
    if (!collection) return {};
    bool locked = secret_collection_get_locked(collection);
    if (locked) {
        GList* objects = g_list_append(nullptr, collection);
        GList* unlocked = nullptr;
        secret_service_unlock_sync(secrets, objects, nullptr, &unlocked, &error);
        g_list_free(objects);
        locked = g_list_length(unlocked) == 0;
        g_list_free_full(unlocked, g_object_unref);
        if (error) g_clear_error(&error);
    }
    g_object_unref(collection);
    if (locked) return mv::error("keyring locked");
    return {};
}

struct Found {
    GList* items = nullptr;
    ~Found() { g_list_free_full(items, g_object_unref); }
};

Result<void> find(const std::string& service, const std::string& account, bool load_secrets, Found& found) {
    GError* error = nullptr;
    SecretService* secrets = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    if (!secrets) return failed(error);
    if (error) g_clear_error(&error);
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
    g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
    int flags = SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK;
    if (load_secrets) flags |= SECRET_SEARCH_LOAD_SECRETS;
    found.items = secret_service_search_sync(secrets, schema(), attributes, static_cast<SecretSearchFlags>(flags),
                                             nullptr, &error);
    g_hash_table_unref(attributes);
    if (error) {
        g_object_unref(secrets);
        return failed(error);
    }
    for (GList* at = found.items; at; at = at->next) {
        if (secret_item_get_locked(SECRET_ITEM(at->data))) {
            g_object_unref(secrets);
            return mv::error("keyring locked");
        }
    }
    auto checked = found.items ? Result<void>{} : default_collection_open(secrets);
    g_object_unref(secrets);
    return checked;
}

}  // namespace

Result<std::optional<std::string>> lookup(const std::string& service, const std::string& account) {
    Found found;
    if (auto ok = find(service, account, true, found); !ok) return unexpected(ok.error());
    if (!found.items) return std::optional<std::string>{};
    // The shell writes one item per key; should another program have added a
    // second, the first the keyring names is taken, as libsecret's own
    // lookup does.
    SecretItem* item = SECRET_ITEM(found.items->data);
    SecretValue* value = secret_item_get_secret(item);
    if (!value) {
        GError* error = nullptr;
        if (!secret_item_load_secret_sync(item, nullptr, &error)) return failed(error);
        value = secret_item_get_secret(item);
        if (!value) return mv::error("keyring gave no secret");
    }
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    std::string out(bytes, length);
    secret_value_unref(value);
    return std::optional<std::string>(std::move(out));
}

Result<void> store(const std::string& service, const std::string& account, std::string_view value) {
    SecretValue* secret = secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain");
    const std::string label = service + " " + account;
    GError* error = nullptr;
    gboolean ok = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret,
                                                    nullptr, &error, "service", service.c_str(), "account",
                                                    account.c_str(), nullptr);
    secret_value_unref(secret);
    if (!ok || error) return failed(error);
    return {};
}

Result<void> clear(const std::string& service, const std::string& account) {
    Found found;
    if (auto ok = find(service, account, false, found); !ok) return unexpected(ok.error());
    for (GList* at = found.items; at; at = at->next) {
        GError* error = nullptr;
        if (!secret_item_delete_sync(SECRET_ITEM(at->data), nullptr, &error)) return failed(error);
    }
    return {};
}

}  // namespace mv::secret
