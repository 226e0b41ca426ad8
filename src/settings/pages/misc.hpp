#pragma once
// The tables and the connection outcome of the Agents and Screenshot pages.

#include <QPointer>

#include <optional>
#include <string>
#include <string_view>

namespace tovra::settings {
class SettingsWindow;
}

namespace tovra::settings::pages::misc {

struct AgentSource {
    std::string_view id, name, zh, en;
};
extern const AgentSource AGENT_SOURCES[2];

struct OcrLanguage {
    std::string_view code, zh, en;
};
extern const OcrLanguage OCR_LANGUAGES[11];

// The last finished connection attempt (it outlives the window).
struct ConnectOutcome {
    std::string text;
    bool is_error = false;
};
std::optional<ConnectOutcome> last_connect_outcome();
// Runs the install on the background executor; the outcome is stored and
// the view (when it still exists) redrawn on the main thread.
void connect_agent(std::string agent, QPointer<SettingsWindow> view);

}  // namespace tovra::settings::pages::misc
