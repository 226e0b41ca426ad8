#pragma once
// The Models pane's background work: the connection test of one model and
// the reachability probe of the Ollama servers, and how their results come
// back to the pane's state on the UI thread.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/config.hpp"
#include "config/models.hpp"
#include "util/error.hpp"

namespace tovra::models::pane {

// One real request ("Reply with the single word OK." / "ping", one token)
// with the model's key from the keychain (none for Ollama). Blocks.
Status test_connection(const config::ModelConfig& model);

// GET <base>/api/tags for each (model id, base URL), one after another, each
// within 2 seconds: online when a 2xx status arrived.
std::vector<std::pair<std::string, bool>> probe_ollama(const std::vector<std::pair<std::string, std::string>>& models);

// The test's result on the pane: an Ollama model's reachability, and the
// status line when the tested model is still the selected one.
void finish_test(ModelsPane& pane, const config::ModelConfig& tested, const Status& result);
// Each probe result replaces its model's entry; other entries stay.
void apply_probe_results(ModelsPane& pane, const std::vector<std::pair<std::string, bool>>& results);

}  // namespace tovra::models::pane
