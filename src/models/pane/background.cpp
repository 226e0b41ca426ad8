/*
 * Does the blocking network work behind the Models pane and writes the outcomes into its state.
 * test_connection and probe_ollama take plain values and touch no pane, so PaneModel can run them
 * on its background executor. finish_test and apply_probe_results change the pane's state and must
 * run on the thread that owns it; both end with a render.
 */
#include "models/pane/background.hpp"

#include <chrono>

#include "config/keychain.hpp"
#include "models/client/client.hpp"
#include "util/http.hpp"
#include "util/lang.hpp"
#include "util/unicode.hpp"

namespace tovra::models::pane {

Status test_connection(const config::ModelConfig& model) {
    std::optional<std::string> key;
    if (model.kind != config::ModelKind::Ollama) {
        auto read = keychain::get(std::string(keychain::SERVICE_MODELS), config::model_key_account(model.id));
        // A keychain failure ends the test before any request is sent.
        if (!read) return fail(read.error());
        key = std::move(*read);
    }
    // The reply text is ignored, so even an empty reply passes; a blank key comes back from
    // complete as a Setup failure.
    auto reply = client::complete(model, key, client::ChatRequest{"Reply with the single word OK.", "ping", 1});
    if (!reply) return fail(reply.error());
    return {};
}

std::vector<std::pair<std::string, bool>> probe_ollama(const std::vector<std::pair<std::string, std::string>>& models) {
    std::vector<std::pair<std::string, bool>> out;
    for (const auto& [id, base_url] : models) {
        std::string base = util::trim_copy(base_url);
        while (!base.empty() && base.back() == '/') base.pop_back();
        if (base.empty()) {
            base = std::string(config::default_base_url(config::ModelKind::Ollama));
        } else if (base.size() > 3 && base.ends_with("/api")) {
            base.resize(base.size() - 4);
        }
        util::http::Request req;
        req.url = base + "/api/tags";
        req.connect_timeout = std::chrono::seconds(2);
        req.total_timeout = std::chrono::seconds(2);
        req.fail_on_status = false;
        req.user_agent.reset();
        // Like the model client, the probe asks a server the user set up
        // and changes nothing, so the dry-run network guard is not applied.
        auto resp = util::http::send(req);
        // One entry per input, in input order; a transport failure counts as offline.
        out.emplace_back(id, resp && resp->status >= 200 && resp->status <= 299);
    }
    return out;
}

void finish_test(ModelsPane& pane, const config::ModelConfig& tested, const Status& result) {
    auto& s = pane.state();
    if (tested.kind == config::ModelKind::Ollama)
        s.probes[tested.id] = result ? ProbeResult::Online : ProbeResult::Offline;
    // The user may have selected another model during the test, and its status line must not show
    // this result.
    if (s.selected_id == tested.id) {
        if (result)
            s.status = tested.kind == config::ModelKind::Ollama
                           ? PaneStatus::ok("连接正常", "Connected")
                           : PaneStatus::ok("连接正常 · Key 已存入密钥环", "Connected · Key saved to the keyring");
        else
            s.status = PaneStatus::failed(result.error().to_string());
    }
    pane.render();
}

void apply_probe_results(ModelsPane& pane, const std::vector<std::pair<std::string, bool>>& results) {
    auto& s = pane.state();
    for (const auto& [id, online] : results) s.probes[id] = online ? ProbeResult::Online : ProbeResult::Offline;
    pane.render();
}

}  // namespace tovra::models::pane
