/*
 * Hands the settings pages one process-wide updater, agent connector and path prompt, and turns
 * connection states and prompt answers into text or actions. Each getter creates its default on
 * first use, and the setters replace the instance, all under one shared mutex. The updater and
 * connector defaults do no work and only report that the build lacks the feature, while the prompt
 * default is the Qt dialog. handle_answer sorts a prompt's answer into a path to use, a failure to
 * report or a line on standard error.
 */
#include "settings/ports.hpp"

#include <cstdio>
#include <mutex>

#include "util/lang.hpp"

namespace tovra::settings {

namespace {

class UnavailableUpdater final : public Updater {
public:
    UpdateSnapshot snapshot() override {
        // The struct's defaults carry the rest of the answer: idle, no error held and nothing
        // installable.
        UpdateSnapshot s;
        s.status_text = tr("这个版本还不能检查更新", "Update checks aren't part of this build yet");
        return s;
    }
    void start_check(bool) override {
        std::fputs(tr("tovra: 更新功能还没有包含在这个版本里\n", "tovra: Updates aren't part of this build yet\n").c_str(),
                   stderr);
    }
    void start_install() override { start_check(true); }
    // This updater's state never changes, so a constant satisfies the rule that the number moves
    // with every change.
    uint64_t generation() override { return 0; }
};

class UnavailableConnector final : public AgentConnector {
public:
    Result<ConnectStatus> status(std::string_view) override {
        return fail(tr("这个版本还没有 MCP 服务器", "The MCP server isn't part of this build yet"));
    }
    std::optional<std::filesystem::path> config_path(std::string_view) override { return std::nullopt; }
    Result<std::string> install(std::string_view) override {
        return fail(tr("这个版本还没有 MCP 服务器，不能连接", "The MCP server isn't part of this build yet, so nothing can connect"));
    }
};

std::mutex g_mu;
std::shared_ptr<Updater> g_updater;
std::shared_ptr<AgentConnector> g_connector;
std::shared_ptr<PathPrompt> g_prompt;

}  // namespace

std::shared_ptr<PathPrompt> make_qt_path_prompt();  // qt_prompt.cpp

Updater& updater() {
    std::lock_guard lock(g_mu);
    if (!g_updater) g_updater = std::make_shared<UnavailableUpdater>();
    return *g_updater;
}
void set_updater(std::shared_ptr<Updater> u) {
    std::lock_guard lock(g_mu);
    // Null acts as a reset: the next updater() call finds no instance and creates the default
    // again. References from earlier updater() calls do not keep the old instance alive.
    g_updater = std::move(u);
}

const CodingAgent CODING_AGENTS[3] = {{"Claude Code", "claude"}, {"Codex", "codex"}, {"Cursor", "cursor"}};

AgentConnector& agent_connector() {
    std::lock_guard lock(g_mu);
    if (!g_connector) g_connector = std::make_shared<UnavailableConnector>();
    return *g_connector;
}
void set_agent_connector(std::shared_ptr<AgentConnector> c) {
    std::lock_guard lock(g_mu);
    g_connector = std::move(c);
}

std::string status_text(const ConnectStatus& s) {
    switch (s.kind) {
        case ConnectStatus::Kind::Connected: return tr("已连接", "Connected");
        case ConnectStatus::Kind::ConnectedElsewhere: return trf("已连接（指向 {}）", "Connected (points to {})", s.other_path);
        case ConnectStatus::Kind::NotConnected: break;
    }
    return tr("未连接", "Not connected");
}

PathPrompt& path_prompt() {
    std::lock_guard lock(g_mu);
    // Created only on demand, so a prompt installed before the first call means the Qt one is
    // never built.
    if (!g_prompt) g_prompt = make_qt_path_prompt();
    return *g_prompt;
}
void set_path_prompt(std::shared_ptr<PathPrompt> p) {
    std::lock_guard lock(g_mu);
    g_prompt = std::move(p);
}

void ScriptedPrompt::ask(const PromptOptions& options, std::function<void(PromptAnswer)> done) {
    asked.push_back(options);
    if (answers.empty()) return;  // the channel closes without an answer
    PromptAnswer a = answers.front();
    // Removed before done runs, so a callback that asks again gets the next scripted answer
    // instead of this one.
    answers.erase(answers.begin());
    if (a.kind == PromptAnswer::Kind::Closed) {
        std::fputs("tovra: 选择面板被意外关闭\n", stderr);
        return;
    }
    done(std::move(a));
}

void handle_answer(const PromptAnswer& a, const std::function<void(const std::filesystem::path&)>& use,
                   const std::function<void(const std::string&)>& report) {
    switch (a.kind) {
        case PromptAnswer::Kind::Paths:
            // Only the first path is used, even after a multiple selection; an empty list does
            // nothing.
            if (!a.paths.empty()) use(a.paths.front());
            return;
        case PromptAnswer::Kind::Failed:
            report(trf("打开选择面板失败：{}", "Couldn't open the file picker: {}", a.error));
            return;
        case PromptAnswer::Kind::Closed: std::fputs("tovra: 选择面板被意外关闭\n", stderr); return;
        case PromptAnswer::Kind::Cancelled: return;
    }
}

}  // namespace tovra::settings
