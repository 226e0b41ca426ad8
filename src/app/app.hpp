#pragma once
// The UI application: the launch sequence, the launcher window and the
// access functions other parts reach it through. Qt only here.

#include <memory>

#include "deeplink/deeplink.hpp"
#include "engine/engine.hpp"

namespace tovra::app {

// Makes the QApplication, starts the providers' threads, then runs the
// application until it quits; returns the exit status.
int run(engine::Engine engine, std::shared_ptr<deeplink::UrlChannel> urls,
        std::unique_ptr<deeplink::InstanceServer> instance, int argc, char** argv);

}  // namespace tovra::app
