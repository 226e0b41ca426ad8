#pragma once
// Secret storage: generic passwords identified by a service and an account.
// On Linux the real backend is the Secret Service (libsecret); the simulated
// backend keeps items in memory and can be told to fail.

#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace tovra::platform {

struct KeychainFailure {
    enum Kind {
        Refused,      // the store refused access (locked, prompt dismissed)
        Unavailable,  // no secret store answers (no session bus, no keyring daemon)
        Other,
    } kind = Other;
    std::string cause;  // the backend's own message
};

template <class T>
using KeychainResult = std::expected<T, KeychainFailure>;

class Keychain {
public:
    virtual ~Keychain() = default;
    // The stored bytes, or nullopt when there is no such item.
    virtual KeychainResult<std::optional<std::string>> find(const std::string& service,
                                                            const std::string& account) = 0;
    // Adds the item or replaces its value in one step.
    virtual KeychainResult<void> store(const std::string& service, const std::string& account,
                                       const std::string& value) = 0;
    // True when an item was removed, false when there was none.
    virtual KeychainResult<bool> remove(const std::string& service, const std::string& account) = 0;
};

// The backend of this process: the simulated one when TOVRA_PLATFORM=sim,
// else the Secret Service. Tests may install their own.
Keychain& keychain();
void set_keychain(std::shared_ptr<Keychain> backend);

std::shared_ptr<Keychain> make_secret_service_keychain();

// In-memory items; each next call can be scripted to fail.
class SimKeychain final : public Keychain {
public:
    KeychainResult<std::optional<std::string>> find(const std::string& service, const std::string& account) override;
    KeychainResult<void> store(const std::string& service, const std::string& account,
                               const std::string& value) override;
    KeychainResult<bool> remove(const std::string& service, const std::string& account) override;

    // The next find/store/remove fails with this failure (once).
    void fail_next_find(KeychainFailure f);
    void fail_next_store(KeychainFailure f);
    void fail_next_remove(KeychainFailure f);
    std::map<std::pair<std::string, std::string>, std::string> items() const;

private:
    mutable std::mutex mu_;
    std::map<std::pair<std::string, std::string>, std::string> items_;
    std::optional<KeychainFailure> fail_find_, fail_store_, fail_remove_;
};

}  // namespace tovra::platform
