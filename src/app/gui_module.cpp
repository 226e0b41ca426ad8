// The interface library: app::run under a name the executable looks up.

#include <type_traits>

#include "app/app.hpp"
#include "app/gui_entry.hpp"

extern "C" __attribute__((visibility("default"))) int tovra_gui_run(
    tovra::engine::Engine engine, std::shared_ptr<tovra::deeplink::UrlChannel> urls,
    std::unique_ptr<tovra::deeplink::InstanceServer> instance, int argc, char** argv) {
    return tovra::app::run(std::move(engine), std::move(urls), std::move(instance), argc, argv);
}

static_assert(std::is_same_v<decltype(&tovra_gui_run), tovra::app::GuiRun>);
