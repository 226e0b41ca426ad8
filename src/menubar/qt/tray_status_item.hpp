#pragma once
// The status item as a tray icon (QSystemTrayIcon) with a QMenu built from
// the menu model. Where the desktop has no tray, the icon is never shown but
// the menu still exists (its entries can be triggered, as the self-test does).
// Main thread only.

#include <memory>

#include "menubar/menubar.hpp"

namespace tovra::menubar {

std::unique_ptr<StatusItem> create_tray_status_item();

}  // namespace tovra::menubar
