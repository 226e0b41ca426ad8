/*
 * Holds the process-wide secret store behind a mutex: the first keychain() call picks a backend
 * from the environment, unless set_keychain installed one before.
 */
#include "platform/keychain.hpp"

#include <cstdlib>
#include <cstring>

namespace tovra::platform {

namespace {
std::mutex g_mu;
std::shared_ptr<Keychain> g_backend;
}  // namespace

Keychain& keychain() {
    std::lock_guard lock(g_mu);
    if (!g_backend) {
        const char* p = std::getenv("TOVRA_PLATFORM");
        if (p && std::strcmp(p, "sim") == 0) g_backend = std::make_shared<SimKeychain>();
        else g_backend = make_secret_service_keychain();
    }
    return *g_backend;
}

// Passing null makes the next keychain() choose a backend afresh.
void set_keychain(std::shared_ptr<Keychain> backend) {
    std::lock_guard lock(g_mu);
    g_backend = std::move(backend);
}

}  // namespace tovra::platform
