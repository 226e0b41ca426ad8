#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "platform/desktop_entry.hpp"
#include "platform/linux/desktop.hpp"
#include "tovra_test/support.hpp"
#include "util/fs.hpp"

namespace de = tovra::platform::desktop_entry;
using tovra::test::TempDir;

TEST(DesktopEntry, ExecFieldCodesAndQuoting) {
    struct Case {
        std::string exec;
        std::vector<std::string> argv;
    };
    const std::vector<Case> cases = {
        {"firefox %u", {"firefox"}},
        {"gimp-2.10 %U --new", {"gimp-2.10", "--new"}},
        {R"("/opt/My App/run" --title "a \"b\" \$c \\d")", {"/opt/My App/run", "--title", R"(a "b" $c \d)"}},
        {"app %i", {"app", "--icon", "app-icon"}},
        {"app --name=%c --entry=%k 100%%", {"app", "--name=My App", "--entry=/e/x.desktop", "100%"}},
        {"app --file=%f %d %D %n %N %v %m", {"app", "--file="}},
        {"app \"\"", {"app", ""}},
    };
    for (const auto& c : cases) {
        auto r = de::exec_argv(c.exec, "app-icon", "My App", "/e/x.desktop");
        ASSERT_TRUE(r.has_value()) << c.exec << ": " << r.error().to_string();
        EXPECT_EQ(*r, c.argv) << c.exec;
    }
    auto no_icon = de::exec_argv("app %i", "", "N", "/e");
    ASSERT_TRUE(no_icon);
    EXPECT_EQ(*no_icon, std::vector<std::string>{"app"});

    for (std::string bad : {"app \"open", "app %z", "app %", "%f", "  "})
        EXPECT_FALSE(de::exec_argv(bad, "", "", "").has_value()) << bad;
}

TEST(DesktopEntry, ShownInCurrentDesktops) {
    EXPECT_TRUE(de::shown_in("GNOME", {}, {}));
    EXPECT_TRUE(de::shown_in("ubuntu:GNOME", {"GNOME"}, {}));
    EXPECT_FALSE(de::shown_in("KDE", {"GNOME", "XFCE"}, {}));
    EXPECT_FALSE(de::shown_in("", {"GNOME"}, {}));
    EXPECT_FALSE(de::shown_in("X-Cinnamon:GNOME", {}, {"GNOME"}));
    EXPECT_TRUE(de::shown_in("KDE", {}, {"GNOME"}));
}

TEST(DesktopEntry, ReadsTheDesktopEntryGroup) {
    auto e = de::Entry::parse("# c\n[Desktop Entry]\nName=A\\sB\nName[zh_CN]=微信\nNoDisplay=true\n"
                              "OnlyShowIn=GNOME;KDE;\n[Desktop Action x]\nName=Other\n");
    ASSERT_TRUE(e) << e.error().to_string();
    EXPECT_EQ(e->get("Name"), std::optional<std::string>("A B"));
    EXPECT_EQ(e->get("Name[zh_CN]"), std::optional<std::string>("微信"));
    EXPECT_TRUE(e->flag("NoDisplay"));
    EXPECT_FALSE(e->flag("Hidden"));
    EXPECT_EQ(e->list("OnlyShowIn"), (std::vector<std::string>{"GNOME", "KDE"}));
    EXPECT_FALSE(e->has("Exec"));

    EXPECT_FALSE(de::Entry::parse("[Other]\nName=x\n").has_value());
    EXPECT_FALSE(de::Entry::parse("Name=x\n").has_value());
    auto bad_utf8 = de::Entry::parse("[Desktop Entry]\nName=\xff\xfe\n");
    ASSERT_TRUE(bad_utf8);
    EXPECT_FALSE(bad_utf8->string("Name").has_value());
}

// The Exec fallback runs the program with its arguments, no shell, and names
// the entry in the child's environment.
TEST(DesktopEntry, SpawnRunsTheExecLineAsAnArgumentVector) {
    TempDir dir("tovra-spawn");
    auto script = dir / "rec.sh";
    std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$OUT.tmp\"\n"
                             "printf '%s\\n' \"$GIO_LAUNCHED_DESKTOP_FILE\" \"$(pwd)\" >> \"$OUT.tmp\"\n"
                             "mv \"$OUT.tmp\" \"$OUT\"\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    auto out = dir / "out";
    tovra::test::EnvGuard env;
    env.set("OUT", out.c_str());
    auto entry = dir / "rec.desktop";
    std::ofstream(entry) << "[Desktop Entry]\nType=Application\nName=Rec\nPath=" << dir.path().string()
                         << "\nExec=\"" << script.string() << "\" \"a b\" %U ';rm -rf x' --name=%c\n";
    ASSERT_TRUE(tovra::platform::linux_desktop::spawn_desktop_entry(entry.string()));
    for (int i = 0; i < 500 && !std::filesystem::exists(out); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto text = tovra::util::read_file(out);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "a b\n';rm\n-rf\nx'\n--name=Rec\n" + entry.string() + "\n" + dir.path().string() + "\n");

    auto bad = dir / "bad.desktop";
    std::ofstream(bad) << "[Desktop Entry]\nType=Application\nName=Bad\nExec=app %z\n";
    auto r = tovra::platform::linux_desktop::spawn_desktop_entry(bad.string());
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().to_string().find(bad.string()), std::string::npos);
}

TEST(DesktopEntry, RunningApplicationsAreTheLaunchedProcesses) {
    TempDir proc("tovra-proc");
    auto add = [&](int pid, int ppid, std::string env) {
        auto d = proc / std::to_string(pid);
        std::filesystem::create_directories(d);
        std::ofstream(d / "environ", std::ios::binary) << env;
        std::ofstream(d / "stat") << pid << " (a b) c) S " << ppid << " 1 1\n";
    };
    using namespace std::string_literals;
    auto entry = proc / "x.desktop";
    std::ofstream(entry) << "[Desktop Entry]\n";
    const std::string f = "GIO_LAUNCHED_DESKTOP_FILE=" + entry.string() + "\0"s;
    add(100, 1, "A=1\0"s + f + "GIO_LAUNCHED_DESKTOP_FILE_PID=100\0"s);
    add(101, 100, f + "GIO_LAUNCHED_DESKTOP_FILE_PID=100\0"s);  // a child that inherited it
    add(200, 1, f);                                             // launched without the pid variable
    add(201, 200, f);                                           // its child
    add(300, 1, "PATH=/bin\0"s);
    std::filesystem::create_directories(proc / "self");
    auto apps = tovra::platform::linux_desktop::running_applications_in(proc.path());
    ASSERT_EQ(apps.size(), 2u);
    EXPECT_EQ(apps[0].pid, 100);
    EXPECT_EQ(apps[1].pid, 200);
    EXPECT_EQ(apps[0].bundle_path, std::optional<std::string>(std::filesystem::canonical(entry).string()));
}
