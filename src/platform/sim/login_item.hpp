#pragma once
// A login-item service driven by its own state, for tests.

#include <optional>
#include <string>

#include "platform/login_item.hpp"

namespace tovra::platform::sim {

class LoginItem : public LoginItemService {
public:
    LoginItemStatus current = LoginItemStatus::NotRegistered;
    // Status after a successful registration (RequiresApproval to simulate a
    // registration that waits for the user).
    LoginItemStatus after_register = LoginItemStatus::Enabled;
    std::optional<std::string> fail_register;
    std::optional<std::string> fail_unregister;
    int register_calls = 0;
    int unregister_calls = 0;

    Status register_app() override {
        ++register_calls;
        if (fail_register) return fail(*fail_register);
        current = after_register;
        return {};
    }
    Status unregister_app() override {
        ++unregister_calls;
        if (fail_unregister) return fail(*fail_unregister);
        current = LoginItemStatus::NotRegistered;
        return {};
    }
    LoginItemStatus status() override { return current; }
};

}  // namespace tovra::platform::sim
