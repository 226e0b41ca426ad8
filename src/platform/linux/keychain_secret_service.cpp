// The Secret Service backend (gnome-keyring, KWallet) through libsecret.
// libsecret, and GIO with it, is loaded by name when a secret is first read
// or written: mapping it and the dozen libraries it needs would cost every
// command that never touches a secret a few milliseconds at start.

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include <libsecret/secret.h>

#include "platform/keychain.hpp"
#include "util/library.hpp"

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

// libsecret's soname.
constexpr const char* LIBRARY = "libsecret-1.so.0";

// The calls this backend makes, bound from the library (the error domains of
// GIO through it, as it links GIO).
struct Secret {
    SecretValue* (*lookup)(const SecretSchema*, GHashTable*, GCancellable*, GError**) = nullptr;
    gboolean (*store)(const SecretSchema*, GHashTable*, const gchar*, const gchar*, SecretValue*, GCancellable*,
                      GError**) = nullptr;
    gboolean (*clear)(const SecretSchema*, GHashTable*, GCancellable*, GError**) = nullptr;
    SecretValue* (*value_new)(const gchar*, gssize, const gchar*) = nullptr;
    const gchar* (*value_get)(SecretValue*, gsize*) = nullptr;
    void (*value_unref)(gpointer) = nullptr;
    GQuark (*secret_error)() = nullptr;
    GQuark (*io_error)() = nullptr;
    GQuark (*dbus_error)() = nullptr;
    std::string error;  // why the library could not be used; empty once loaded
};

const Secret& secret() {
    static Secret s;
    static std::once_flag once;
    std::call_once(once, [] {
        void* lib = util::open_library(LIBRARY, s.error);
        if (lib == nullptr) return;
        const util::FunctionBinder bind{lib, LIBRARY, s.error};
        bind("secret_password_lookupv_binary_sync", s.lookup);
        bind("secret_password_storev_binary_sync", s.store);
        bind("secret_password_clearv_sync", s.clear);
        bind("secret_value_new", s.value_new);
        bind("secret_value_get", s.value_get);
        bind("secret_value_unref", s.value_unref);
        bind("secret_error_get_quark", s.secret_error);
        bind("g_io_error_quark", s.io_error);
        bind("g_dbus_error_quark", s.dbus_error);
    });
    return s;
}

// The library, or the failure that says it could not be loaded.
std::optional<KeychainFailure> unloaded() {
    const Secret& s = secret();
    if (s.error.empty()) return std::nullopt;
    return KeychainFailure{KeychainFailure::Unavailable, "couldn't load libsecret: " + s.error};
}

// The two attributes every item carries, as the calls take them.
struct Attributes {
    Attributes(const std::string& service, const std::string& account)
        : table(g_hash_table_new(g_str_hash, g_str_equal)) {
        g_hash_table_insert(table, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
        g_hash_table_insert(table, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
    }
    ~Attributes() { g_hash_table_unref(table); }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
    GHashTable* table;
};

KeychainFailure to_failure(GError* error) {
    KeychainFailure f;
    f.cause = error && error->message ? error->message : "unknown error";
    if (error) {
        const Secret& s = secret();
        const GQuark io = s.io_error(), dbus = s.dbus_error();
        if (g_error_matches(error, io, G_IO_ERROR_CANCELLED) ||
            g_error_matches(error, s.secret_error(), SECRET_ERROR_IS_LOCKED)) {
            f.kind = KeychainFailure::Refused;
        } else if (error->domain == dbus || error->domain == io ||
                   g_error_matches(error, dbus, G_DBUS_ERROR_SERVICE_UNKNOWN)) {
            f.kind = KeychainFailure::Unavailable;
        }
        g_error_free(error);
    }
    return f;
}

class SecretServiceKeychain final : public Keychain {
public:
    KeychainResult<std::optional<std::string>> find(const std::string& service, const std::string& account) override {
        if (auto f = unloaded()) return std::unexpected(*f);
        const Secret& s = secret();
        GError* error = nullptr;
        SecretValue* value = s.lookup(schema(), Attributes(service, account).table, nullptr, &error);
        if (error) return std::unexpected(to_failure(error));
        if (!value) return std::optional<std::string>();
        gsize len = 0;
        const gchar* bytes = s.value_get(value, &len);
        std::string out(bytes ? bytes : "", bytes ? len : 0);
        s.value_unref(value);
        return std::optional<std::string>(std::move(out));
    }

    KeychainResult<void> store(const std::string& service, const std::string& account,
                               const std::string& value) override {
        if (auto f = unloaded()) return std::unexpected(*f);
        const Secret& s = secret();
        GError* error = nullptr;
        SecretValue* v = s.value_new(value.data(), static_cast<gssize>(value.size()), "text/plain");
        const std::string label = service + " / " + account;
        const gboolean ok = s.store(schema(), Attributes(service, account).table, SECRET_COLLECTION_DEFAULT,
                                    label.c_str(), v, nullptr, &error);
        s.value_unref(v);
        if (error) return std::unexpected(to_failure(error));
        if (!ok) return std::unexpected(KeychainFailure{KeychainFailure::Other, "the secret store did not save"});
        return {};
    }

    KeychainResult<bool> remove(const std::string& service, const std::string& account) override {
        if (auto f = unloaded()) return std::unexpected(*f);
        GError* error = nullptr;
        const gboolean removed = secret().clear(schema(), Attributes(service, account).table, nullptr, &error);
        if (error) return std::unexpected(to_failure(error));
        return removed == TRUE;
    }
};

}  // namespace

std::shared_ptr<Keychain> make_secret_service_keychain() { return std::make_shared<SecretServiceKeychain>(); }

}  // namespace tovra::platform
