/*
 * Connects the capture code to the toast, result panel and launcher. The translate callback keeps
 * its own copy of `update_launcher`, so whatever that function refers to must stay valid after
 * this call returns, for as long as the panel can ask.
 */
#include "app/capture_ports.hpp"

#include "capture/capture.hpp"
#include "capture/result.hpp"
#include "capture/toast.hpp"
#include "launcher/launcher.hpp"

namespace tovra::app {

void install_capture_ports(std::function<bool(const std::function<void(launcher::Launcher&)>&)> update_launcher) {
    capture::Services s;
    s.show_toast = [](const std::string& message, const capture::CapturedImage& image) {
        capture::toast::show(message, image);
    };
    s.open_result = [](const capture::CapturedImage& image) { capture::result::open(image); };
    capture::set_services(std::move(s));
    capture::result::set_open_translate([update_launcher](const std::string& text) {
        update_launcher([&](launcher::Launcher& l) { l.open_scope("translate", text); });
    });
}

}  // namespace tovra::app
