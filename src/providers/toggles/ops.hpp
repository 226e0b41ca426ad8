#pragma once
// Toggle operations: keep awake (one inhibitor child at a time), volume and
// mute, hidden files in the file manager, eject all disks.

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shared/result.hpp"
#include "util/error.hpp"

namespace tovra::providers::toggles {

struct ToggleOp {
    enum class Kind { KeepAwake, KeepAwakeFor, StopKeepAwake, SetVolume, SetMuted, SetHiddenFiles, EjectAll };
    Kind kind = Kind::KeepAwake;
    uint64_t seconds = 0;  // KeepAwakeFor
    uint8_t level = 0;     // SetVolume, 0..100
    bool flag = false;     // SetMuted: muted; SetHiddenFiles: show
    bool operator==(const ToggleOp&) const = default;
};

struct KeepAwakeState {
    bool running = false;
    std::optional<uint64_t> remaining_seconds;  // with a time limit only
};

class ToggleRunner {
public:
    virtual ~ToggleRunner() = default;
    virtual Status run(const ToggleOp& op) = 0;
};

class RealToggleRunner final : public ToggleRunner {
public:
    Status run(const ToggleOp& op) override;
};

// The keep-awake child's program and arguments: systemd-inhibit holding the
// idle and sleep locks around `tail --pid=<own pid>`, which ends with us;
// with a limit, `timeout <seconds>` in between.
std::vector<std::string> keep_awake_command(const ToggleOp& op);

// The commands of every other operation, each a program and its arguments.
std::vector<std::vector<std::string>> op_commands(const ToggleOp& op);

// The locations of the mounts `gio mount -l -i` lists as ejectable
// ("can_eject=1"), in its order, each once.
std::vector<std::string> ejectable_mounts(std::string_view listing);
// Ejects every ejectable mount with `gio mount -e`, going on after a failure
// and returning the first one; "not available" without gio.
Status eject_all();

Status run_op(const ToggleOp& op);
KeepAwakeState keep_awake_status();
bool hidden_files_shown();
// The same as of a moment ago, read again in the background (a search never
// waits for gsettings); a change made through RealToggleRunner shows at once.
bool hidden_files_shown_recent();

// "1 h 30 min" / "1 小时 30 分钟"; seconds rounded up to whole minutes.
std::string format_duration(uint64_t seconds);

// The description shown in dry-run mode.
std::string describe_op(const ToggleOp& op);

// A toggle item's handler body: dry_run::guard("run", description), else the runner.
Result<Outcome> run_item(const ToggleOp& op, const std::shared_ptr<ToggleRunner>& runner);

}  // namespace tovra::providers::toggles
