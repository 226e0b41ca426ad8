/*
 * Carries out toggle operations by running desktop command-line tools, and reads back the state of
 * two of them. run_item passes an operation through the dry-run guard and then to a runner;
 * RealToggleRunner hands it to run_op. Most operations are short commands from op_commands, which
 * describe_op also uses, so the text shown matches what would run. Keep-awake instead leaves a
 * child process running, tracked in a single slot shared by the whole process and guarded by a
 * mutex.
 */
#include "providers/toggles/ops.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>

#include <fmt/format.h>

#include "config/dry_run.hpp"
#include "util/refreshed.hpp"
#include "shared/system_commands.hpp"
#include "util/lang.hpp"
#include "util/process.hpp"
#include "util/unicode.hpp"

namespace tovra::providers::toggles {

using K = ToggleOp::Kind;

namespace {

constexpr const char* kHiddenSchema = "org.gtk.gtk4.Settings.FileChooser";

struct Slot {
    // Also the child's process group id, because run_op starts it in a new group.
    pid_t pid = -1;
    bool reaped = false;
    // A steady clock, so changing the system time doesn't alter the remaining time.
    std::chrono::steady_clock::time_point started;
    // Seconds; empty when keep-awake has no time limit.
    std::optional<uint64_t> limit;
};

// Guards KEEP_AWAKE. stop_slot doesn't lock it itself, and the mutex isn't recursive, so callers
// must already hold it.
std::mutex KEEP_AWAKE_LOCK;
std::optional<Slot> KEEP_AWAKE;

// Kills the child's whole process group and reaps it. Lock held.
void stop_slot() {
    if (!KEEP_AWAKE) return;
    Slot s = *KEEP_AWAKE;
    KEEP_AWAKE.reset();
    // A reaped pid may have been reused by another process and must not be signalled.
    if (s.reaped) return;
    ::kill(-s.pid, SIGKILL);
    ::kill(s.pid, SIGKILL);
    // Waiting removes the zombie entry of the killed child. The wait is repeated when a signal
    // interrupts it.
    int status = 0;
    while (::waitpid(s.pid, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

// The inhibitor lasts as long as the command it wraps. tail does nothing but wait, and --pid makes
// it exit once this process is gone, so the lock doesn't outlive a crash. For a timed request,
// timeout wraps tail and ends it after the given seconds.
std::vector<std::string> keep_awake_command(const ToggleOp& op) {
    std::vector<std::string> c{"systemd-inhibit", "--what=idle:sleep", "--who=Tovra", "--why=Keep Awake"};
    if (op.kind == K::KeepAwakeFor) {
        c.push_back("timeout");
        c.push_back(std::to_string(op.seconds));
    }
    c.push_back("tail");
    c.push_back(fmt::format("--pid={}", ::getpid()));
    c.push_back("-f");
    c.push_back("/dev/null");
    return c;
}

std::vector<std::vector<std::string>> op_commands(const ToggleOp& op) {
    switch (op.kind) {
        case K::SetVolume:
            // Setting a level also unmutes the sink, since a muted one would stay silent at the
            // new volume.
            return {{"pactl", "set-sink-volume", "@DEFAULT_SINK@", fmt::format("{}%", op.level)},
                    {"pactl", "set-sink-mute", "@DEFAULT_SINK@", "0"}};
        case K::SetMuted: return {{"pactl", "set-sink-mute", "@DEFAULT_SINK@", op.flag ? "1" : "0"}};
        case K::SetHiddenFiles: return {{"gsettings", "set", kHiddenSchema, "show-hidden", op.flag ? "true" : "false"}};
        // The keep-awake and eject kinds have no entry here; run_op handles them itself.
        default: return {};
    }
}

std::vector<std::string> ejectable_mounts(std::string_view listing) {
    std::vector<std::string> out;
    std::optional<std::string> mount;  // the location of the mount whose details follow
    size_t start = 0;
    while (start <= listing.size()) {
        size_t nl = listing.find('\n', start);
        std::string_view line = listing.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        start = nl == std::string_view::npos ? listing.size() + 1 : nl + 1;
        std::string_view t = util::trim(line);
        if (t.starts_with("Drive(") || t.starts_with("Volume(")) {
            // A drive or volume has a can_eject line of its own, which must not be credited to the
            // mount before it.
            mount.reset();
        } else if (t.starts_with("Mount(")) {
            // The last arrow is used, as the mount's name may itself contain " -> ".
            auto arrow = t.rfind(" -> ");
            if (arrow == std::string_view::npos) mount.reset();
            else mount = std::string(util::trim(t.substr(arrow + 4)));
        } else if (mount && t == "can_eject=1" && !mount->empty()) {
            if (std::find(out.begin(), out.end(), *mount) == out.end()) out.push_back(*mount);
            mount.reset();
        }
    }
    return out;
}

Status eject_all() {
    if (!util::find_program("gio"))
        return fail(trf("「{}」在这个系统上不可用", "“{}” isn’t available on this system",
                        tr("弹出所有磁盘", "Eject All Disks")));
    auto listing = system::run_child_output("gio", {"mount", "-l", "-i"});
    if (!listing) return fail(listing.error());
    // One failure doesn't stop the others: every mount is tried, and the first error is reported
    // at the end. With nothing to eject the result is success.
    std::optional<Error> first;
    for (const auto& location : ejectable_mounts(*listing))
        if (auto r = system::run_child("gio", {"mount", "-e", location}); !r && !first) first = r.error();
    if (first) return fail(std::move(*first));
    return {};
}

Status run_op(const ToggleOp& op) {
    switch (op.kind) {
        case K::KeepAwake:
        case K::KeepAwakeFor: {
            util::SpawnOptions o;
            o.argv = keep_awake_command(op);
            o.new_process_group = true;
            // Held from stopping the old child to storing the new one, so two concurrent requests
            // can't leave a child running that the slot doesn't know.
            std::lock_guard lock(KEEP_AWAKE_LOCK);
            // The old child is stopped first, so if the new one fails to start, keep-awake is off.
            stop_slot();
            auto child = util::spawn(o);
            if (!child) return fail(child.error().context(trf("启动 {} 失败", "Couldn’t start {}", o.argv[0])));
            Slot s;
            s.pid = child->pid();
            s.started = std::chrono::steady_clock::now();
            if (op.kind == K::KeepAwakeFor) s.limit = op.seconds;
            KEEP_AWAKE = s;
            return {};
        }
        case K::StopKeepAwake: {
            std::lock_guard lock(KEEP_AWAKE_LOCK);
            stop_slot();
            return {};
        }
        case K::EjectAll: return eject_all();
        default:
            // Stops at the first failing command: if the volume can't be set, the unmute isn't
            // sent.
            for (const auto& cmd : op_commands(op)) {
                std::vector<std::string> args(cmd.begin() + 1, cmd.end());
                if (auto r = system::run_child(cmd[0], args); !r) return r;
            }
            return {};
    }
}

KeepAwakeState keep_awake_status() {
    std::lock_guard lock(KEEP_AWAKE_LOCK);
    if (!KEEP_AWAKE) return {};
    if (KEEP_AWAKE->reaped) {
        KEEP_AWAKE.reset();
        return {};
    }
    int status = 0;
    // WNOHANG returns 0 while the child still runs. A child that ended by itself, such as after
    // its timeout, is reaped by this call.
    pid_t r = ::waitpid(KEEP_AWAKE->pid, &status, WNOHANG);
    if (r != 0) {  // ended (reaped now) or the question failed
        KEEP_AWAKE.reset();
        return {};
    }
    KeepAwakeState st{true, std::nullopt};
    if (KEEP_AWAKE->limit) {
        auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() -
                                                                         KEEP_AWAKE->started)
                           .count();
        uint64_t e = elapsed < 0 ? 0 : static_cast<uint64_t>(elapsed);
        // Clamped because the subtraction is unsigned: a limit of 3600 with 90 seconds elapsed
        // leaves 3510, and with 3605 elapsed leaves 0 instead of wrapping around.
        st.remaining_seconds = *KEEP_AWAKE->limit > e ? *KEEP_AWAKE->limit - e : 0;
    }
    return st;
}

bool hidden_files_shown() {
    auto out = system::run_child_output("gsettings", {"get", kHiddenSchema, "show-hidden"});
    // A failed command reads as not shown. The output is trimmed because it ends in a newline.
    return out && util::trim(*out) == "true";
}

namespace {
const util::Refreshed<bool>& hidden_files_state() {
    // Created on first use and shared by hidden_files_shown_recent and RealToggleRunner::run.
    static const util::Refreshed<bool> state(hidden_files_shown, std::chrono::seconds(2));
    return state;
}
}  // namespace

bool hidden_files_shown_recent() { return hidden_files_state().get(); }

std::string format_duration(uint64_t seconds) {
    // Rounds up to whole minutes: 61 seconds is 2 min, and 3541 seconds is 60 minutes, shown as "1
    // h".
    uint64_t minutes = seconds / 60 + (seconds % 60 != 0 ? 1 : 0);  // no overflow near the top
    uint64_t h = minutes / 60, m = minutes % 60;
    if (h == 0) return trf("{} 分钟", "{} min", m);
    if (m == 0) return trf("{} 小时", "{} h", h);
    return trf("{} 小时 {} 分钟", "{} h {} min", h, m);
}

std::string describe_op(const ToggleOp& op) {
    switch (op.kind) {
        case K::KeepAwake:
        case K::KeepAwakeFor: return system::join_words(keep_awake_command(op));
        case K::StopKeepAwake: return tr("结束 Tovra 开启的防休眠进程", "stop the keep-awake process started by Tovra");
        case K::EjectAll: return "gio mount -e (every mount that can be ejected)";
        default: {
            std::string s;
            for (const auto& cmd : op_commands(op)) {
                // The joined form mirrors run_op, which runs the next command only if the previous
                // one succeeded.
                if (!s.empty()) s += " && ";
                s += system::join_words(cmd);
            }
            return s;
        }
    }
}

Result<Outcome> run_item(const ToggleOp& op, const std::shared_ptr<ToggleRunner>& runner) {
    // When the guard returns a text, that text is the outcome and the runner is never called.
    if (auto dry = dry_run::guard("run", describe_op(op))) return Outcome::make_text(std::move(*dry));
    if (auto r = runner->run(op); !r) return fail(r.error());
    return Outcome::done();
}

Status RealToggleRunner::run(const ToggleOp& op) {
    auto r = run_op(op);
    // Updated only after success, so a failed change leaves the remembered state as it was.
    if (r && op.kind == K::SetHiddenFiles) hidden_files_state().set(op.flag);  // the next search shows the change
    return r;
}

}  // namespace tovra::providers::toggles
