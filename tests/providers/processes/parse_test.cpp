/*
 * Feeds literal text to the parsers for port queries and for the /proc formats, and checks the
 * fields that come out. The parsers of a single record answer malformed input with an empty
 * result, while the table parser skips lines it can't use. Table rows come from listen_row, so
 * these tests and the ones on the fake tree share one row layout.
 */
#include <gtest/gtest.h>

#include "providers/processes/parse.hpp"
#include "fixture.hpp"

using namespace tovra::providers::processes;

TEST(PortQuery, Grammar) {
    struct Case {
        const char* text;
        PortQuery want;
    };
    // A keyword or colon alone asks for all ports. A plus sign is accepted only after the keyword,
    // so "port +22" is 22 but "+3000" is no port. Numbers above 65535 are refused.
    const Case cases[] = {
        {"port", AllPorts{}},       {":", AllPorts{}},          {"端口 8080", Port{8080}},
        {"PORT:3000", Port{3000}},  {"::3000", Port{3000}},     {": 3000", Port{3000}},
        {"3000", Port{3000}},       {"  port 3000 ", Port{3000}}, {"port +22", Port{22}},
        {"portal", NotPort{}},      {"70000", NotPort{}},       {"+3000", NotPort{}},
        {"", NotPort{}},            {"port ++1", NotPort{}},    {":65536", NotPort{}},
        {"port -", NotPort{}},      {"端口", AllPorts{}},
    };
    for (auto& c : cases) EXPECT_EQ(parse_port_query(c.text), c.want) << c.text;
}

TEST(ProcStat, NameWithSpacesAndParentheses) {
    // The name may hold spaces and parentheses itself, so it ends at the last closing one.
    // Stopping at the first would cut it to "Web (Content" and shift the fields after it.
    auto st = parse_proc_stat("77 (Web (Content) x) S 5 77 77 0 -1 0 0 0 0 0 120 30 0 0 20 0 1 0 5000 1 2\n");
    ASSERT_TRUE(st);
    EXPECT_EQ(st->pid, 77);
    EXPECT_EQ(st->comm, "Web (Content) x");
    EXPECT_EQ(st->ppid, 5);
    EXPECT_EQ(st->utime, 120u);
    EXPECT_EQ(st->stime, 30u);
    EXPECT_EQ(st->starttime, 5000u);
    // 150 ticks over (1000 s - 50 s) at 100 ticks per second.
    EXPECT_NEAR(cpu_percent(*st, 1000.0, 100), 1.5 / 950.0 * 100.0, 1e-4);

    // A pid that isn't a number, too few fields, and no name in parentheses.
    EXPECT_FALSE(parse_proc_stat("x (a) S 1"));
    EXPECT_FALSE(parse_proc_stat("12 (short) S 1 2 3"));
    EXPECT_FALSE(parse_proc_stat("12 no parentheses"));
}

TEST(ProcStatus, UidAndRss) {
    const char* status = "Name:\tbash\nUid:\t1000\t1001\t1000\t1000\nVmRSS:\t   2048 kB\n";
    EXPECT_EQ(parse_status_uid(status), 1001u);  // the effective uid
    EXPECT_EQ(parse_status_rss_kb(status), 2048u);
    // No VmRSS line means 0, whereas a missing Uid line gives no result.
    EXPECT_EQ(parse_status_rss_kb("Name:\tkthreadd\nUid:\t0\t0\t0\t0\n"), 0u);
    EXPECT_FALSE(parse_status_uid("Name:\tx\n"));
}

TEST(NetTcp, ListeningSocketsOnly) {
    tovra::test::FakeProc p;
    // The row in state 01 is an established connection. It is dropped, and so is the garbage line.
    std::string text = "  sl  local_address ...header\n" + tovra::test::listen_row("0100007F", 3000, 11) + "\n" +
                       tovra::test::listen_row("00000000", 22, 12) + "\n" +
                       tovra::test::listen_row("0100007F", 40000, 13, "01") + "\n" + "garbage line\n";
    auto v = parse_net_tcp(text);
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[0].host, "127.0.0.1");
    EXPECT_EQ(v[0].port, 3000);
    EXPECT_EQ(v[0].inode, 11u);
    EXPECT_EQ(v[1].host, "*");
    EXPECT_EQ(v[1].port, 22);

    // The address is four 32-bit words, each in little-endian byte order, so the final 1 of ::1
    // shows as 01000000.
    std::string six = "header\n" + tovra::test::listen_row("00000000000000000000000001000000", 8080, 21) + "\n" +
                      tovra::test::listen_row("00000000000000000000000000000000", 5432, 22) + "\n";
    auto w = parse_net_tcp(six);
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0].host, "[::1]");
    EXPECT_EQ(w[1].host, "*");
}

TEST(NetTcp, SocketLinks) {
    EXPECT_EQ(parse_socket_link("socket:[12345]"), 12345u);
    EXPECT_FALSE(parse_socket_link("pipe:[12345]"));
    EXPECT_FALSE(parse_socket_link("socket:[]"));
    EXPECT_FALSE(parse_socket_link("/dev/null"));
}
