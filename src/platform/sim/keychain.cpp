/*
 * Keeps values in a map keyed by the (service, account) pair, under one mutex. Each operation has
 * its own one-shot failure slot: a fail_next_ setter fills it, and the next call of that operation
 * empties it and returns the failure without touching items_.
 */
#include "platform/keychain.hpp"

namespace tovra::platform {

KeychainResult<std::optional<std::string>> SimKeychain::find(const std::string& service, const std::string& account) {
    std::lock_guard lock(mu_);
    if (fail_find_) {
        // Copied out first, since reset() destroys the stored failure.
        auto f = *fail_find_;
        fail_find_.reset();
        return std::unexpected(f);
    }
    auto it = items_.find({service, account});
    // A missing item is a success holding none, distinct from both a failure and a stored empty
    // string.
    if (it == items_.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
}

KeychainResult<void> SimKeychain::store(const std::string& service, const std::string& account,
                                        const std::string& value) {
    std::lock_guard lock(mu_);
    if (fail_store_) {
        auto f = *fail_store_;
        fail_store_.reset();
        return std::unexpected(f);
    }
    items_[{service, account}] = value;
    return {};
}

KeychainResult<bool> SimKeychain::remove(const std::string& service, const std::string& account) {
    std::lock_guard lock(mu_);
    if (fail_remove_) {
        auto f = *fail_remove_;
        fail_remove_.reset();
        return std::unexpected(f);
    }
    // Removing a missing item is a success too, with the answer false.
    return items_.erase({service, account}) > 0;
}

void SimKeychain::fail_next_find(KeychainFailure f) {
    std::lock_guard lock(mu_);
    // Arming twice before a find replaces the first failure; still only one find fails.
    fail_find_ = std::move(f);
}
void SimKeychain::fail_next_store(KeychainFailure f) {
    std::lock_guard lock(mu_);
    fail_store_ = std::move(f);
}
void SimKeychain::fail_next_remove(KeychainFailure f) {
    std::lock_guard lock(mu_);
    fail_remove_ = std::move(f);
}
std::map<std::pair<std::string, std::string>, std::string> SimKeychain::items() const {
    std::lock_guard lock(mu_);
    return items_;
}

}  // namespace tovra::platform
