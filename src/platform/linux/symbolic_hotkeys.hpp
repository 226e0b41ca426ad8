#pragma once
// The symbolic hot key preferences read from the property-list file.

#include "platform/symbolic_hotkeys.hpp"

namespace tovra::platform::linux_desktop {

class PlistSymbolicHotkeys final : public SymbolicHotkeyReader {
public:
    SymbolicHotkeyPrefs read(const std::filesystem::path& home) override;
};

SymbolicHotkeyReader& symbolic_hotkeys();

}  // namespace tovra::platform::linux_desktop
