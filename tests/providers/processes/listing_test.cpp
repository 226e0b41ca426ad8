#include <arpa/inet.h>
#include <link.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "fixture.hpp"
#include "providers/processes/listing.hpp"

using namespace tovra::providers::processes;
using tovra::test::FakeProc;
using tovra::test::TestSystem;
using tovra::test::listen_row;

TEST(Identity, SystemRule) {
    RunningAppMap map{{500, {"文本编辑器", std::string("/usr/share/applications/gedit.desktop")}}};
    auto app = identity_for(500, "gedit", 1000, map);
    EXPECT_EQ(app.name, "文本编辑器");
    EXPECT_EQ(app.path, std::optional<std::string>("/usr/share/applications/gedit.desktop"));
    EXPECT_FALSE(app.system);
    EXPECT_TRUE(identity_for(600, "bash", 0, map).system);
    EXPECT_TRUE(identity_for(1, "init", 1000, map).system);
    EXPECT_TRUE(identity_for(700, "Finder", 1000, map).system);
    EXPECT_FALSE(identity_for(700, "finder", 1000, map).system);
    // The executable name decides, not the application's name.
    RunningAppMap named{{800, {"Finder", std::nullopt}}};
    EXPECT_FALSE(identity_for(800, "nautilus", 1000, named).system);
}

TEST(Listing, OwnProcessesWithExecutableNames) {
    FakeProc p;
    p.add(100, 1000, "/opt/Some App/bin/Some App", 4096, 200, 0);
    p.add(101, 1001, "/usr/bin/other-user");
    p.add(4242, 1000, "/usr/bin/tovra");  // the program itself
    p.add(102, 1000, "/weird/dir/");
    auto sys = std::make_shared<TestSystem>(p.dir.path());
    sys->apps = {{102, {"Weird", std::nullopt}}};
    auto rows = sys->processes();
    ASSERT_TRUE(rows) << rows.error().to_string();
    auto list = to_process_info(*rows, 1000, 4242, sys->apps);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].pid, 100);
    EXPECT_EQ(list[0].exe, "Some App");
    EXPECT_EQ(list[0].name, "Some App");
    EXPECT_EQ(list[0].rss_kb, 4096u);
    EXPECT_NEAR(list[0].cpu, 0.2f, 1e-4);  // 2 s busy over 1000 s
    EXPECT_EQ(list[1].exe, "/weird/dir/");
    EXPECT_EQ(list[1].name, "Weird");
}

TEST(Listing, FallsBackToArgvAndShortName) {
    FakeProc p;
    p.add(100, 1000, "/usr/bin/python3");
    std::filesystem::remove(p.dir / "100" / "exe");
    p.add(101, 1000, "/x");
    std::filesystem::remove(p.dir / "101" / "exe");
    tovra::test::write_text(p.dir / "101" / "cmdline", "");
    tovra::test::write_text(p.dir / "101" / "stat",
                            "101 (kworker/0:1) S 2 0 0 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 10 0 0\n");
    TestSystem sys(p.dir.path());
    auto rows = sys.processes();
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ((*rows)[0].command, "/usr/bin/python3");
    EXPECT_EQ((*rows)[1].command, "kworker/0:1");
}

TEST(Listing, MissingProcIsAnError) {
    TestSystem sys("/nonexistent/proc-root");
    auto rows = sys.processes();
    ASSERT_FALSE(rows);
    EXPECT_NE(rows.error().to_string().find("/nonexistent/proc-root"), std::string::npos);
}

TEST(Cache, RefreshesAfterTwoSeconds) {
    FakeProc p;
    p.add(100, 1000, "/usr/bin/a");
    auto sys = std::make_shared<TestSystem>(p.dir.path());
    tovra::util::ManualClock clock(10'000);
    ProcessCache cache(sys, &clock);
    auto first = cache.processes();
    ASSERT_TRUE(first);
    p.add(101, 1000, "/usr/bin/b");
    clock.advance(1999);
    auto second = cache.processes();
    EXPECT_EQ(sys->process_reads, 1);
    EXPECT_EQ(second->get(), first->get());
    clock.set(5000);  // a reading before the last one counts as fresh
    EXPECT_EQ(cache.processes()->get(), first->get());
    clock.set(12'000);
    auto third = cache.processes();
    EXPECT_EQ(sys->process_reads, 2);
    EXPECT_EQ((*third)->size(), 2u);
    EXPECT_EQ((*first)->size(), 1u);  // an older list stays valid
}

TEST(Ports, MappedDedupedAndSorted) {
    FakeProc p;
    p.add(300, 1000, "/usr/bin/node");
    p.add(200, 1000, "/usr/bin/python3");
    p.add(4242, 1000, "/usr/bin/tovra");
    p.add_socket_fd(300, 5, 31);
    p.add_socket_fd(300, 6, 32);
    p.add_socket_fd(200, 3, 21);
    p.add_socket_fd(4242, 9, 41);
    p.tcp({listen_row("00000000", 3000, 31), listen_row("0100007F", 8000, 21), listen_row("00000000", 9999, 41),
           listen_row("00000000", 631, 77) /* another user's socket */});
    p.tcp6({listen_row("00000000000000000000000001000000", 3000, 32), listen_row("00000000000000000000000001000000", 3000, 99)});
    TestSystem sys(p.dir.path());
    auto all = listening_ports(sys, std::nullopt);
    ASSERT_TRUE(all) << all.error().to_string();
    ASSERT_EQ(all->size(), 2u);
    EXPECT_EQ((*all)[0], (PortEntry{"node", "*", 300, 3000}));
    EXPECT_EQ((*all)[1], (PortEntry{"python3", "127.0.0.1", 200, 8000}));
    auto one = listening_ports(sys, 8000);
    ASSERT_TRUE(one);
    ASSERT_EQ(one->size(), 1u);
    EXPECT_EQ((*one)[0].pid, 200);
    EXPECT_TRUE(listening_ports(sys, 1234)->empty());
}

TEST(Ports, NoTablesIsAnError) {
    FakeProc p;
    TestSystem sys(p.dir.path());
    EXPECT_FALSE(listening_ports(sys, std::nullopt));
    p.tcp({});
    auto none = listening_ports(sys, std::nullopt);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

// Enough processes for the descriptor scan to run in several chunks: a socket
// that many processes share (a server and its forked workers) belongs to the
// lowest pid whichever chunk finds it first, one that no readable process
// holds is left out, and only the port asked for is looked up.
TEST(Ports, SharedSocketBelongsToTheLowestPidAcrossChunks) {
    FakeProc p;
    for (int pid = 100; pid < 500; ++pid) p.add(pid, 1000, fmt::format("/usr/bin/worker{}", pid));
    for (int pid : {480, 350, 140, 141, 499}) p.add_socket_fd(pid, 3, 71);  // port 8080, shared
    p.add_socket_fd(477, 4, 72);                                            // port 5432
    p.tcp({listen_row("00000000", 8080, 71), listen_row("00000000", 5432, 72), listen_row("00000000", 22, 73)});
    TestSystem sys(p.dir.path());
    for (int round = 0; round < 5; ++round) {
        auto all = listening_ports(sys, std::nullopt);
        ASSERT_TRUE(all) << all.error().to_string();
        ASSERT_EQ(all->size(), 2u);
        EXPECT_EQ((*all)[0], (PortEntry{"worker477", "*", 477, 5432}));
        EXPECT_EQ((*all)[1], (PortEntry{"worker140", "*", 140, 8080}));
        auto one = listening_ports(sys, 8080);
        ASSERT_TRUE(one);
        ASSERT_EQ(one->size(), 1u);
        EXPECT_EQ((*one)[0].pid, 140);
        EXPECT_TRUE(listening_ports(sys, 22)->empty());
    }
}

// This machine's own sockets, asked of the kernel: a listening socket of this
// process on 127.0.0.1 and one on [::1] are found with their hosts and this
// pid; a bound socket that does not listen is not.
TEST(Ports, RealListeningSocketsOfThisProcess) {
    auto bound = [](int family, bool do_listen) -> std::pair<int, uint16_t> {
        const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return {-1, 0};
        sockaddr_storage ss{};
        socklen_t len = 0;
        if (family == AF_INET) {
            auto* a = reinterpret_cast<sockaddr_in*>(&ss);
            a->sin_family = AF_INET;
            a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            len = sizeof *a;
        } else {
            auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
            a->sin6_family = AF_INET6;
            a->sin6_addr = in6addr_loopback;
            len = sizeof *a;
        }
        if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0 || (do_listen && ::listen(fd, 4) != 0)) {
            ::close(fd);
            return {-1, 0};
        }
        getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
        const uint16_t port = family == AF_INET ? ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port)
                                                : ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
        return {fd, port};
    };
    auto [v4, port4] = bound(AF_INET, true);
    ASSERT_GE(v4, 0);
    auto [quiet, quiet_port] = bound(AF_INET, false);
    ASSERT_GE(quiet, 0);
    ProcFsSystem sys;
    auto one = sys.listening_sockets(port4);
    ASSERT_TRUE(one) << one.error().to_string();
    ASSERT_EQ(one->size(), 1u);
    EXPECT_EQ((*one)[0].host, "127.0.0.1");
    EXPECT_EQ((*one)[0].pid, getpid());
    EXPECT_EQ((*one)[0].port, port4);
    EXPECT_TRUE(sys.listening_sockets(quiet_port)->empty());
    auto all = sys.listening_sockets(std::nullopt);
    ASSERT_TRUE(all);
    EXPECT_TRUE(std::any_of(all->begin(), all->end(), [&](const PortEntry& e) { return e.port == port4; }));
    auto [v6, port6] = bound(AF_INET6, true);
    if (v6 >= 0) {  // a machine without IPv6 has no [::1]
        auto six = sys.listening_sockets(port6);
        ASSERT_TRUE(six);
        ASSERT_EQ(six->size(), 1u);
        EXPECT_EQ((*six)[0].host, "[::1]");
        EXPECT_EQ((*six)[0].pid, getpid());
        ::close(v6);
    }
    ::close(v4);
    ::close(quiet);
}

// Every thread of the process carries the program's static TLS, resident
// from its start: a buffer kept per thread for the port list once put 32 KB
// into each of the app's forty threads. This program holds the port list's
// code, so its TLS shows what that code adds.
TEST(Ports, TheSocketListCostsNoThreadItsOwnBuffer) {
    size_t tls = 0;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* out) {
            if (info->dlpi_name && *info->dlpi_name) return 0;  // a library; the program comes first, unnamed
            for (int i = 0; i < info->dlpi_phnum; ++i)
                if (info->dlpi_phdr[i].p_type == PT_TLS) *static_cast<size_t*>(out) = info->dlpi_phdr[i].p_memsz;
            return 1;
        },
        &tls);
    EXPECT_LT(tls, 4096u);
    ProcFsSystem sys;
    EXPECT_TRUE(sys.listening_sockets(std::nullopt));  // the list still works without it
}
