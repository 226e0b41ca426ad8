// The Secret Service backend (gnome-keyring, KWallet) through libsecret.
#include <cstdlib>
#include <cstring>

#include <libsecret/secret.h>

#include "platform/keychain.hpp"

namespace tovra::platform {

namespace {

// Items carry two attributes, service and account; the schema name is not
// matched, so items stored by other tools under the same attributes match too.
const SecretSchema* schema() {
    static const SecretSchema s = {
        "dev.tovra.Secret",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &s;
}

KeychainFailure to_failure(GError* error) {
    KeychainFailure f;
    f.cause = error && error->message ? error->message : "unknown error";
    if (error) {
        if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED) ||
            g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED)) {
            f.kind = KeychainFailure::Refused;
        } else if (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR ||
                   g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN)) {
            f.kind = KeychainFailure::Unavailable;
        }
        g_error_free(error);
    }
    return f;
}

class SecretServiceKeychain final : public Keychain {
public:
    KeychainResult<std::optional<std::string>> find(const std::string& service, const std::string& account) override {
        GError* error = nullptr;
        SecretValue* value = secret_password_lookup_binary_sync(schema(), nullptr, &error, "service", service.c_str(),
                                                                "account", account.c_str(), nullptr);
        if (error) return std::unexpected(to_failure(error));
        if (!value) return std::optional<std::string>();
        gsize len = 0;
        const gchar* bytes = secret_value_get(value, &len);
        std::string out(bytes ? bytes : "", bytes ? len : 0);
        secret_value_unref(value);
        return std::optional<std::string>(std::move(out));
    }

    KeychainResult<void> store(const std::string& service, const std::string& account,
                               const std::string& value) override {
        GError* error = nullptr;
        SecretValue* v = secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain");
        const std::string label = service + " / " + account;
        const gboolean ok =
            secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), v, nullptr, &error,
                                              "service", service.c_str(), "account", account.c_str(), nullptr);
        secret_value_unref(v);
        if (error) return std::unexpected(to_failure(error));
        if (!ok) return std::unexpected(KeychainFailure{KeychainFailure::Other, "the secret store did not save"});
        return {};
    }

    KeychainResult<bool> remove(const std::string& service, const std::string& account) override {
        GError* error = nullptr;
        const gboolean removed = secret_password_clear_sync(schema(), nullptr, &error, "service", service.c_str(),
                                                            "account", account.c_str(), nullptr);
        if (error) return std::unexpected(to_failure(error));
        return removed == TRUE;
    }
};

}  // namespace

std::shared_ptr<Keychain> make_secret_service_keychain() { return std::make_shared<SecretServiceKeychain>(); }

}  // namespace tovra::platform
