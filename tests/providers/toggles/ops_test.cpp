/*
 * Runs toggle operations with stub scripts in place of the system's commands, then compares the
 * arguments the stubs recorded, the environment they saw and the error texts. The keep-awake child
 * outlives the call that started it, so starting, replacing, querying and stopping it work on
 * shared state and the order of calls matters. Other tests cover the parsing of a mount listing,
 * the dry-run texts, where no command may run, and the wording of durations.
 */
#include "providers/toggles/ops.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "tovra_test/stubs.hpp"
#include "util/lang.hpp"

namespace tovra::providers::toggles {
namespace {

using test::EnvGuard;
using test::StubBin;
using test::TempDir;
using K = ToggleOp::Kind;

// Runs the operation itself in UI language 1, so the messages compared afterwards do not depend on
// the machine's language.
template <class F>
auto english(F&& f) { return config::with_ui_language(1, std::forward<F>(f)); }
template <class F>
auto chinese(F&& f) { return config::with_ui_language(0, std::forward<F>(f)); }

// Returns the pid at zero-based position nth, or 0 if the file is missing or empty. If there are
// fewer entries, the failed read leaves p as it was, so the last pid present comes back; callers
// waiting for a second pid must compare it with the first.
pid_t read_pid(const StubBin& bin, size_t nth) {
    std::ifstream f(bin.path() / "pids");
    pid_t p = 0;
    for (size_t i = 0; i <= nth; ++i) f >> p;
    return p;
}

// Signal 0 delivers nothing and only asks whether the pid exists. A child that has died but was
// not reaped still exists, so false means it was reaped as well.
bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

TEST(KeepAwake, StartReplaceStatusAndStopARealChild) {
    StubBin bin;
    // The stub stands for the inhibitor: it records its pid and stays.
    bin.add("systemd-inhibit", "echo $$ >> '" + (bin.path() / "pids").string() + "'; exec sleep 1000");
    ASSERT_TRUE(run_op({K::KeepAwake}));
    // run_op returns before the stub has written its pid, so this waits up to a second for the
    // file.
    for (int i = 0; i < 100 && !std::filesystem::exists(bin.path() / "pids"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The stub replaces its shell by exec, which keeps the pid, so the recorded number is that of
    // the sleeping process.
    pid_t first = read_pid(bin, 0);
    ASSERT_GT(first, 0);
    EXPECT_EQ(::getpgid(first), first);  // its own process group
    auto st = keep_awake_status();
    EXPECT_TRUE(st.running);
    EXPECT_FALSE(st.remaining_seconds);

    ASSERT_TRUE(run_op({K::KeepAwakeFor, 7200}));
    // There is no wait here: the old child must already be gone when run_op returns.
    EXPECT_FALSE(alive(first));
    // While only one pid is on file, asking for the second returns the first again, hence the
    // comparison.
    for (int i = 0; i < 200 && (read_pid(bin, 1) <= 0 || read_pid(bin, 1) == first); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));  // killed and reaped before the second started
    st = keep_awake_status();
    ASSERT_TRUE(st.running);
    ASSERT_TRUE(st.remaining_seconds);
    // Allows for a second passing between the start and the query.
    EXPECT_GE(*st.remaining_seconds, 7199u);
    EXPECT_LE(*st.remaining_seconds, 7200u);

    pid_t second = read_pid(bin, 1);
    ASSERT_GT(second, 0);
    ASSERT_NE(second, first);
    ASSERT_TRUE(run_op({K::StopKeepAwake}));
    EXPECT_FALSE(alive(second));
    EXPECT_FALSE(keep_awake_status().running);
    EXPECT_TRUE(run_op({K::StopKeepAwake}));  // nothing runs: still fine
    std::string args = bin.args("systemd-inhibit");
    // The text is searched for, not compared whole, because the arguments of the first start
    // precede it. tail ends when the process named by --pid does, so the inhibitor goes away with
    // its owner even if nobody stops it, and timeout ends it after 7200 s.
    EXPECT_NE(args.find("--what=idle:sleep\n--who=Tovra\n--why=Keep Awake\ntimeout\n7200\ntail\n--pid=" +
                        std::to_string(::getpid()) + "\n-f\n/dev/null\n"),
              std::string::npos);
}

TEST(KeepAwake, ChildThatEndedCountsAsOffAndStartFailureLeavesItOff) {
    StubBin bin;
    bin.add("systemd-inhibit", "exit 0");
    ASSERT_TRUE(run_op({K::KeepAwakeFor, 60}));
    bool off = false;
    // The child exits by itself at an unknown moment, so the status is polled for up to two
    // seconds.
    for (int i = 0; i < 200 && !off; ++i) {
        off = !keep_awake_status().running;
        if (!off) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(off);
    EnvGuard env;
    // With no stub reachable through PATH the start itself fails, and the state must stay off.
    env.set("PATH", "/nonexistent");
    auto r = english([] { return run_op({K::KeepAwake}); });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "Couldn’t start systemd-inhibit");
    EXPECT_FALSE(keep_awake_status().running);
}

TEST(ToggleOps, VolumeMuteAndHiddenFilesRunTheirCommands) {
    StubBin bin;
    bin.add("pactl");
    bin.add("gsettings", "[ \"$1\" = get ] && echo true; exit 0");
    // After the kind come a duration in seconds, a volume in percent and an on/off flag; an
    // operation sets only what it uses and leaves 0 before it.
    ASSERT_TRUE(run_op({K::SetVolume, 0, 30}));
    ASSERT_TRUE(run_op({K::SetMuted, 0, 0, true}));
    // Setting the volume takes two commands, the second of which unmutes; otherwise a muted output
    // would stay silent at its new volume.
    EXPECT_EQ(bin.args("pactl"),
              "set-sink-volume\n@DEFAULT_SINK@\n30%\nset-sink-mute\n@DEFAULT_SINK@\n0\n"
              "set-sink-mute\n@DEFAULT_SINK@\n1\n");
    EXPECT_EQ(bin.env("pactl"), "LANG=en_US.UTF-8 LC_ALL=en_US.UTF-8\n");
    EXPECT_TRUE(hidden_files_shown());
    ASSERT_TRUE(run_op({K::SetHiddenFiles, 0, 0, false}));
    // The earlier read of the setting is recorded too, so the write is looked for within the whole
    // text.
    EXPECT_NE(bin.args("gsettings").find("set\norg.gtk.gtk4.Settings.FileChooser\nshow-hidden\nfalse\n"),
              std::string::npos);
}

TEST(ToggleOps, FirstFailureStopsAndReadersAnswerFalse) {
    StubBin bin;
    bin.add("pactl", "echo 'Connection refused' >&2; exit 1");
    bin.add("gsettings", "exit 1");
    auto r = english([] { return run_op({K::SetVolume, 0, 30}); });
    ASSERT_FALSE(r);
    // The message joins the program, its exit status and its error output without the final
    // newline.
    EXPECT_EQ(r.error().message(), "pactl failed (exit status: 1): Connection refused");
    EXPECT_EQ(bin.args("pactl"), "set-sink-volume\n@DEFAULT_SINK@\n30%\n");  // the unmute never ran
    // A reader has no way to report an error, so a failing command counts as "not shown".
    EXPECT_FALSE(hidden_files_shown());
}

// What `gio mount -l -i` prints for a USB stick with two partitions (one not
// mounted), a network share and the system disk.
constexpr const char* kGioListing = R"(Drive(0): SanDisk Cruzer
  Type: GProxyDrive (GProxyVolumeMonitorUDisks2)
  ids:
   unix-device: '/dev/sdb'
  is_removable=1
  can_eject=1
  Volume(0): STICK
    Type: GProxyVolume (GProxyVolumeMonitorUDisks2)
    can_mount=1
    can_eject=1
    Mount(0): STICK -> file:///media/u/STICK
      Type: GProxyMount (GProxyVolumeMonitorUDisks2)
      default_location=file:///media/u/STICK
      can_unmount=1
      can_eject=1
      is_shadowed=0
  Volume(1): BACKUP
    Type: GProxyVolume (GProxyVolumeMonitorUDisks2)
    can_mount=1
    can_eject=1
Drive(1): Samsung SSD
  Type: GProxyDrive (GProxyVolumeMonitorUDisks2)
  is_removable=0
  can_eject=0
  Volume(0): root
    can_eject=0
    Mount(0): root -> file:///
      can_unmount=0
      can_eject=0
Mount(0): share on nas -> smb://nas/share/
  Type: GDaemonMount
  can_unmount=1
  can_eject=1
Mount(1): Photos -> file:///media/u/My%20Photos
  can_eject=1
Mount(2): again -> file:///media/u/STICK
  can_eject=1
)";

TEST(EjectAll, EjectsEveryEjectableMountAndReportsTheFirstFailure) {
    // Three mounts remain, in listing order. BACKUP has no Mount line, the root mount says
    // can_eject=0 although it is mounted, and the last entry repeats the address of STICK. The
    // can_eject of a drive or volume does not count, and addresses keep their percent escapes.
    EXPECT_EQ(ejectable_mounts(kGioListing),
              (std::vector<std::string>{"file:///media/u/STICK", "smb://nas/share/", "file:///media/u/My%20Photos"}));
    EXPECT_TRUE(ejectable_mounts("").empty());

    TempDir listing_dir;
    const auto listing = listing_dir / "listing.txt";
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // stub prints it.
    std::ofstream(listing) << kGioListing;
    StubBin bin;
    // One script plays both roles: it prints the listing when the second argument is -l and fails
    // only when the third is the network share.
    bin.add("gio", "[ \"$2\" = -l ] && cat '" + listing.string() +
                       "'; [ \"$3\" = smb://nas/share/ ] && { echo 'The share is busy' >&2; exit 2; }; exit 0");
    auto r = english([] { return run_op({K::EjectAll}); });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "gio failed (exit status: 2): The share is busy");
    // The busy share did not stop the others.
    EXPECT_EQ(bin.args("gio"), "mount\n-l\n-i\n"
                               "mount\n-e\nfile:///media/u/STICK\n"
                               "mount\n-e\nsmb://nas/share/\n"
                               "mount\n-e\nfile:///media/u/My%20Photos\n");
    EXPECT_EQ(bin.env("gio"), "LANG=en_US.UTF-8 LC_ALL=en_US.UTF-8\n");

    StubBin none;
    none.add("gio", "exit 0");  // nothing mounted that can be ejected
    // Having nothing to eject is a success, and no eject command follows the listing.
    EXPECT_TRUE(run_op({K::EjectAll}));
    EXPECT_EQ(none.args("gio"), "mount\n-l\n-i\n");
}

TEST(EjectAll, WithoutGioItIsNotAvailable) {
    TempDir empty;
    EnvGuard env;
    // An empty directory as PATH hides gio, which gives a message about the whole function instead
    // of a failed start.
    env.set("PATH", empty.path().c_str());
    auto e = english([] { return run_op({K::EjectAll}); });
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().message(), "“Eject All Disks” isn’t available on this system");
    auto zh = chinese([] { return run_op({K::EjectAll}); });
    EXPECT_EQ(zh.error().message(), "「弹出所有磁盘」在这个系统上不可用");
}

TEST(ToggleOps, DryRunDescribesAndRunsNothing) {
    // Fails the test if it is called at all, so a dry run has to return before it reaches the
    // runner.
    struct Never final : ToggleRunner {
        Status run(const ToggleOp&) override { ADD_FAILURE() << "ran in dry-run"; return {}; }
    };
    EnvGuard env;
    env.set("TOVRA_DRY_RUN", "1");
    auto o = run_item({K::SetVolume, 0, 30}, std::make_shared<Never>());
    ASSERT_TRUE(o);
    EXPECT_EQ(o->text, "[dry-run] run pactl set-sink-volume @DEFAULT_SINK@ 30% && pactl set-sink-mute @DEFAULT_SINK@ 0");
    o = run_item({K::KeepAwakeFor, 3600}, std::make_shared<Never>());
    // Only the argument with a space is quoted.
    EXPECT_EQ(o->text, "[dry-run] run systemd-inhibit --what=idle:sleep --who=Tovra '--why=Keep Awake' timeout 3600 "
                       "tail --pid=" + std::to_string(::getpid()) + " -f /dev/null");
}

// Seconds round up to whole minutes before the split into hours, so 3599 s becomes 60 minutes and
// reads "1 h". The largest value is 307445734561825860 minutes and 15 s; rounded up, it leaves 1
// minute over the full hours. Adding 59 before dividing would overflow there.
TEST(FormatDuration, RoundsUpToMinutes) {
    english([] {
        EXPECT_EQ(format_duration(5400), "1 h 30 min");
        EXPECT_EQ(format_duration(7200), "2 h");
        EXPECT_EQ(format_duration(2700), "45 min");
        EXPECT_EQ(format_duration(30), "1 min");
        EXPECT_EQ(format_duration(3599), "1 h");
        EXPECT_EQ(format_duration(UINT64_MAX), "5124095576030431 h 1 min");
    });
    EXPECT_EQ(config::with_ui_language(0, [] { return format_duration(5400); }), "1 小时 30 分钟");
}

}  // namespace
}  // namespace tovra::providers::toggles
