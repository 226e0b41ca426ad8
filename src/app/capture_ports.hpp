#pragma once
// Hands the capture flow its toasts and its text recognition panel, and the
// panel its way into the launcher's "translate" scope.

#include <functional>

namespace tovra::launcher {
class Launcher;
}

namespace tovra::app {

// `update_launcher` runs a change on the launcher (false, after printing why,
// when the launcher or its window is missing).
void install_capture_ports(std::function<bool(const std::function<void(launcher::Launcher&)>&)> update_launcher);

}  // namespace tovra::app
