#pragma once
// The interface library's entry point. The app's windows, and Qt with them,
// live in libtovra_gui.so beside the executable, which opens it only to run
// the app: a command-line run never loads Qt and the libraries it needs.

#include <memory>

#include "deeplink/deeplink.hpp"
#include "engine/engine.hpp"

namespace tovra::app {

inline constexpr const char* GUI_LIBRARY = "libtovra_gui.so";
inline constexpr const char* GUI_ENTRY = "tovra_gui_run";

// app::run (app/app.hpp) by another name.
using GuiRun = int (*)(engine::Engine engine, std::shared_ptr<deeplink::UrlChannel> urls,
                       std::unique_ptr<deeplink::InstanceServer> instance, int argc, char** argv);

}  // namespace tovra::app
