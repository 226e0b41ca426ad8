#pragma once
// Synthesized key presses, the Accessibility trust test and the frontmost
// application: what pasting into another application needs.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tovra::platform {

// Whether this process may post key events into other applications (never prompts).
class Accessibility {
public:
    virtual ~Accessibility() = default;
    virtual bool is_process_trusted() = 0;
};

// Key events posted to the system. Key codes and flags are the Mac's virtual
// key codes and event flags (9 = V, 8 = C, 123 = Left; 0x100000 = Command);
// a backend maps them to its own keys (Command to Control on Linux).
class KeyEvents {
public:
    virtual ~KeyEvents() = default;
    // Opens an event source; false when none can be created.
    virtual bool open_source() = 0;
    // Creates and posts one key-down or key-up event with exactly these flags;
    // false when the event cannot be created.
    virtual bool post(uint16_t key_code, uint64_t flags, bool down) = 0;
    virtual void close_source() = 0;
};

// Who the frontmost application is: its name as shown to the user and, where
// the system has one, a stable identifier (a bundle id; on X11 the window's
// WM_CLASS class).
struct AppIdentity {
    std::string name;
    std::optional<std::string> bundle_id;
    bool operator==(const AppIdentity&) const = default;
};

// The WM_CLASS of a window: its instance and class names.
struct WindowClass {
    std::string instance;
    std::string klass;
    bool operator==(const WindowClass&) const = default;
};

// The application in front.
class FrontmostApp {
public:
    virtual ~FrontmostApp() = default;
    // The process id of the frontmost application, or nothing when there is none.
    virtual std::optional<int64_t> frontmost_pid() = 0;
    // The frontmost application's identity; nothing when there is none or it
    // has no name. The default names it after its process (/proc/<pid>/comm).
    virtual std::optional<AppIdentity> frontmost_identity();
    // The WM_CLASS of the window in front; nothing where windows have none
    // or none is in front.
    virtual std::optional<WindowClass> frontmost_window_class() { return std::nullopt; }
    // The application a paste reaches: the frontmost one, or, while a window
    // of this process is in front (the launcher panel), the one that gets the
    // focus back when it goes. The default is frontmost_identity.
    virtual std::optional<AppIdentity> paste_target_identity() { return frontmost_identity(); }
};

// The backends of this process: the simulated ones with TOVRA_PLATFORM=sim,
// else the Linux ones. Chosen on first use.
std::shared_ptr<Accessibility> default_accessibility();
std::shared_ptr<KeyEvents> default_key_events();
std::shared_ptr<FrontmostApp> default_frontmost_app();
bool sim_platform_selected();

namespace sim {

class SimAccessibility : public Accessibility {
public:
    // Starts as TOVRA_SIM_AX_TRUSTED says ("1" trusted; anything else not).
    SimAccessibility();
    bool is_process_trusted() override;
    void set_trusted(bool trusted);
    int checks() const;

private:
    mutable std::mutex mu_;
    bool trusted_ = false;
    int checks_ = 0;
};

struct PostedKey {
    uint16_t key_code = 0;
    uint64_t flags = 0;
    bool down = false;
    std::chrono::steady_clock::time_point at;
    bool operator==(const PostedKey& o) const {
        return key_code == o.key_code && flags == o.flags && down == o.down;
    }
};

class SimKeyEvents : public KeyEvents {
public:
    bool open_source() override;
    bool post(uint16_t key_code, uint64_t flags, bool down) override;
    void close_source() override;

    std::vector<PostedKey> posted() const;
    void fail_source(bool fail);
    // The n-th event (from 0, counted over the object's life) cannot be created.
    void fail_event(int n);
    int open_sources() const;

private:
    mutable std::mutex mu_;
    std::vector<PostedKey> posted_;
    bool fail_source_ = false;
    int fail_event_ = -1;
    int events_ = 0;
    int open_ = 0;
};

class SimFrontmostApp : public FrontmostApp {
public:
    std::optional<int64_t> frontmost_pid() override;
    // The answers of the next checks, in order; the last one repeats.
    void script(std::vector<std::optional<int64_t>> answers);
    int checks() const;
    std::optional<AppIdentity> frontmost_identity() override;
    void set_identity(std::optional<AppIdentity> identity);
    std::optional<WindowClass> frontmost_window_class() override;
    void set_window_class(std::optional<WindowClass> window_class);
    // The identity when no paste target is set.
    std::optional<AppIdentity> paste_target_identity() override;
    void set_paste_target(std::optional<AppIdentity> identity);

private:
    mutable std::mutex mu_;
    std::optional<AppIdentity> identity_;
    std::optional<WindowClass> window_class_;
    std::optional<AppIdentity> paste_target_;
    std::vector<std::optional<int64_t>> answers_{std::nullopt};
    size_t next_ = 0;
    int checks_ = 0;
};

}  // namespace sim

}  // namespace tovra::platform
