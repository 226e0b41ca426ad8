#pragma once
// What the settings pages ask of subsystems that are not in this build yet,
// and of the platform's path prompts: small interfaces with a replaceable
// process-wide instance. The updater and the coding-agent connections answer
// "not available in this build" until their modules arrive.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "util/error.hpp"

namespace tovra::settings {

// ---- updates ----

struct UpdateSnapshot {
    bool idle = true;            // phase Idle
    std::string status_text;     // the status line
    bool has_error = false;      // a check or install error is held
    // A newer version is known and the system does not block it.
    bool installable = false;
    // Installable: where it would go; empty `dmg_reason` means in place.
    std::string dmg_reason;
    std::optional<uint64_t> zip_size;  // the first zip asset's size
    std::string notes;                 // the newer version's notes, trimmed (UI language first)
    std::optional<std::string> install_message;
};

class Updater {
public:
    virtual ~Updater() = default;
    virtual UpdateSnapshot snapshot() = 0;
    virtual void start_check(bool manual) = 0;
    virtual void start_install() = 0;
    // Bumped after every change of the update state.
    virtual uint64_t generation() = 0;
};
Updater& updater();
void set_updater(std::shared_ptr<Updater> u);

// ---- coding agents ----

struct CodingAgent {
    std::string_view name;  // "Claude Code"
    std::string_view key;   // "claude"
};
extern const CodingAgent CODING_AGENTS[3];

struct ConnectStatus {
    enum class Kind { NotConnected, Connected, ConnectedElsewhere } kind = Kind::NotConnected;
    std::string other_path;
};

class AgentConnector {
public:
    virtual ~AgentConnector() = default;
    virtual Result<ConnectStatus> status(std::string_view agent) = 0;
    virtual std::optional<std::filesystem::path> config_path(std::string_view agent) = 0;
    // Blocking: runs on the background executor. The sentence to show.
    virtual Result<std::string> install(std::string_view agent) = 0;
};
AgentConnector& agent_connector();
void set_agent_connector(std::shared_ptr<AgentConnector> c);
// "已连接" / "Connected", "未连接" / "Not connected", "已连接（指向 {}）" / "Connected (points to {})".
std::string status_text(const ConnectStatus& s);

// ---- path prompts ----

struct PromptOptions {
    bool files = false;
    bool directories = true;
    bool multiple = false;
    std::string prompt;
};

struct PromptAnswer {
    enum class Kind { Paths, Cancelled, Failed, Closed } kind = Kind::Cancelled;
    std::vector<std::filesystem::path> paths;
    std::string error;  // Failed
};

class PathPrompt {
public:
    virtual ~PathPrompt() = default;
    // Calls `done` once on the main thread (or never: the channel closed).
    virtual void ask(const PromptOptions& options, std::function<void(PromptAnswer)> done) = 0;
};
// A QFileDialog unless a test installed scripted answers.
PathPrompt& path_prompt();
void set_path_prompt(std::shared_ptr<PathPrompt> p);

// Scripted answers, one per request, with the requests recorded.
class ScriptedPrompt final : public PathPrompt {
public:
    std::vector<PromptOptions> asked;
    std::vector<PromptAnswer> answers;
    void ask(const PromptOptions& options, std::function<void(PromptAnswer)> done) override;
};

// Shows an answer in the common way of the pages: the path to `use`, a
// failure to `report` ("打开选择面板失败：{}"), a closed channel on standard error.
void handle_answer(const PromptAnswer& a, const std::function<void(const std::filesystem::path&)>& use,
                   const std::function<void(const std::string&)>& report);

}  // namespace tovra::settings
