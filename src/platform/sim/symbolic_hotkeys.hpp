#pragma once
// Simulated symbolic hot key preferences: whatever a test sets, for any home.

#include <mutex>

#include "platform/symbolic_hotkeys.hpp"

namespace tovra::platform::sim {

class SimSymbolicHotkeys final : public SymbolicHotkeyReader {
public:
    // The answer of every read (its path is the one asked for); none set:
    // no preferences file.
    void set(SymbolicHotkeyPrefs prefs);
    void reset();
    SymbolicHotkeyPrefs read(const std::filesystem::path& home) override;

private:
    std::mutex mutex_;
    std::optional<SymbolicHotkeyPrefs> prefs_;
};

SimSymbolicHotkeys& symbolic_hotkeys();

}  // namespace tovra::platform::sim
