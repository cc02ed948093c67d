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

}  // namespace

Result<std::optional<std::string>> lookup(const std::string& service, const std::string& account) {
    GError* error = nullptr;
    SecretValue* value = secret_password_lookup_binary_sync(schema(), nullptr, &error, "service", service.c_str(),
                                                            "account", account.c_str(), nullptr);
    if (error) return failed(error);
    if (!value) return std::optional<std::string>{};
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
    GError* error = nullptr;
    secret_password_clear_sync(schema(), nullptr, &error, "service", service.c_str(), "account", account.c_str(),
                               nullptr);
    if (error) return failed(error);
    return {};
}

}  // namespace mv::secret
