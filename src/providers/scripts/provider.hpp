#pragma once
// The "scripts" provider: every script command as a result; text after the
// title fills its arguments; Return runs it with the script runner and shows
// the output by the script's mode.

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/provider.hpp"
#include "shared/result.hpp"
#include "providers/scripts/discovery.hpp"

namespace tovra::providers::scripts {

// The last output of each script's successful, non-silent run, by path.
struct ScriptOutputs {
    std::mutex mu;
    std::map<std::filesystem::path, std::string> texts;
};
using OutputsPtr = std::shared_ptr<ScriptOutputs>;

// The path relative to the containing folder with the fewest components, or
// the whole path when none contains it.
std::string display_label(const std::filesystem::path& path, const std::vector<std::filesystem::path>& folders);

// The values typed after the title, one per declared argument.
std::vector<std::string> prefill(const ScriptCommand& script, std::string_view text);

std::optional<ResultItem> script_result(std::string_view text, const ScriptPtr& script, const std::string& label,
                                        const OutputsPtr& outputs);

struct PreparedRun {
    ScriptPtr script;
    std::vector<std::string> values;
    std::string label;
    OutputsPtr outputs;
    bool confirmed = false;
};
Result<Outcome> run_with_arguments(const PreparedRun& prepared, const FormValues& form);
Result<Outcome> run(const ScriptPtr& script, const std::vector<std::string>& values, const std::string& label,
                    const OutputsPtr& outputs);
ItemDetail detail(const ScriptCommand& script, const std::string& label,
                  const std::optional<std::pair<std::string, int>>& output);
Result<Outcome> copy_output(const std::filesystem::path& path, const std::string& title, const OutputsPtr& outputs);

class ScriptsProvider : public Provider {
public:
    ScriptsProvider();
    ~ScriptsProvider() override;
    std::string_view id() const override { return "scripts"; }
    Status start() override;
    std::vector<ResultItem> query(std::string_view text, std::stop_token stop = current_stop_token()) override;

    ScriptScan& scan_state() { return *scan_; }
    const OutputsPtr& outputs() const { return outputs_; }

private:
    std::shared_ptr<ScriptScan> scan_;
    OutputsPtr outputs_;
    std::shared_ptr<std::atomic<bool>> stop_;
};

}  // namespace tovra::providers::scripts
