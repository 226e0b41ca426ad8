// A small MCP server over standard input and output for the client tests.
// The first argument picks its behaviour; FAKE_RECORD names a file that gets
// every line received, FAKE_PID a file that gets the process id.
//
//   normal        initialize, tools/list (echo, danger), tools/call echoes
//   silent        never answers
//   deaf          never answers, and stays after its input ends (until a signal)
//   slow          answers initialize after two seconds
//   banner        prints a line that is not JSON first
//   paged         three pages of tools/list (nextCursor p2, p3)
//   endless       every tools/list page has a nextCursor
//   batch         answers tools/list inside a JSON array with a stray number
//   protocol=V    answers initialize with protocol version V ("none": no field)
//   ignore-term   ignores SIGTERM
//   stderr-noise  writes non-UTF-8 and many lines to standard error
//   stderr-secret writes FAKE_SECRET to standard error, then serves normally
//   list-changed  sends notifications/tools/list_changed after initialized
//   exit-on-call  exits when a tool is called
//   exit-on-two   leaves the first tool call unanswered, exits at the second
//   fail-init     answers initialize with an error naming FAKE_SECRET
//   long-line     sends an 11 MiB line before the initialize reply
//   list-once     answers a second tools/list with an error
//
// tools/call of "sleep" waits arguments.ms milliseconds, or until the file
// named by arguments.text exists; of "ping" asks the
// client for a ping first and reports whether its answer came.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

using Json = nlohmann::ordered_json;

namespace {

std::string mode;
std::ofstream record;

void send(const Json& j) {
    std::string line = j.dump() + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

Json reply(const Json& id, Json result) { return Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}}; }

Json tool(const std::string& name, Json extra = Json::object()) {
    Json t = {{"name", name}, {"description", "The " + name + " tool"},
              {"inputSchema", {{"type", "object"}, {"properties", {{"text", {{"type", "string"}}}}}}}};
    for (auto it = extra.begin(); it != extra.end(); ++it) t[it.key()] = it.value();
    return t;
}

Json tools_page(const Json& params) {
    if (mode == "paged") {
        std::string cursor = params.contains("cursor") ? params["cursor"].get<std::string>() : "";
        if (cursor.empty()) return {{"tools", {tool("a1"), tool("a2")}}, {"nextCursor", "p2"}};
        if (cursor == "p2") return {{"tools", {tool("b1"), tool("b2")}}, {"nextCursor", "p3"}};
        return {{"tools", {tool("c1")}}};
    }
    if (mode == "endless") return {{"tools", {tool("t")}}, {"nextCursor", "again"}};
    return {{"tools",
             {tool("echo"), tool("danger", {{"annotations", {{"destructiveHint", true}}}}), tool("sleep"),
              tool("ping")}}};
}

}  // namespace

int main(int argc, char** argv) {
    mode = argc > 1 ? argv[1] : "normal";
    if (const char* r = std::getenv("FAKE_RECORD")) record.open(r, std::ios::app);
    if (const char* p = std::getenv("FAKE_PID")) std::ofstream(p) << getpid() << "\n";
    if (mode == "ignore-term") signal(SIGTERM, SIG_IGN);
    if (mode == "banner") std::printf("fake server 1.0 starting\n"), std::fflush(stdout);
    if (mode == "stderr-secret") {
        const char* s = std::getenv("FAKE_SECRET");
        std::fprintf(stderr, "starting with --env API_TOKEN=%s\n", s ? s : "");
        std::fflush(stderr);
    }
    if (mode == "stderr-noise") {
        std::fprintf(stderr, "bad \xff\xfe bytes\n");
        for (int i = 0; i < 2000; ++i) std::fprintf(stderr, "noise line %d\n", i);
        std::fflush(stderr);
    }
    bool ping_answered = false;
    std::string line;
    while (std::getline(std::cin, line)) {
        if (record.is_open()) record << line << "\n", record.flush();
        Json m;
        try {
            m = Json::parse(line);
        } catch (...) {
            continue;
        }
        if (m.contains("id") && m["id"] == "srv-ping") {
            ping_answered = m.contains("result");
            continue;
        }
        const std::string method = m.value("method", "");
        if (!m.contains("id")) {
            if (method == "notifications/initialized" && mode == "list-changed")
                send({{"jsonrpc", "2.0"}, {"method", "notifications/tools/list_changed"}});
            continue;
        }
        const Json id = m["id"];
        if (mode == "silent" || mode == "deaf") continue;
        if (method == "initialize") {
            if (mode == "slow") std::this_thread::sleep_for(std::chrono::seconds(2));
            if (mode == "long-line") send({{"jsonrpc", "2.0"}, {"method", "x"}, {"pad", std::string(11 << 20, 'a')}});
            if (mode == "fail-init") {
                const char* s = std::getenv("FAKE_SECRET");
                send({{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", -1}, {"message", std::string("bad token ") + (s ? s : "")}}}});
                continue;
            }
            Json r = {{"protocolVersion", "2025-06-18"}, {"capabilities", {{"tools", Json::object()}}},
                      {"serverInfo", {{"name", "fake"}, {"version", "1"}}}};
            if (mode.rfind("protocol=", 0) == 0) {
                if (mode == "protocol=none") r.erase("protocolVersion");
                else r["protocolVersion"] = mode.substr(9);
            }
            send(reply(id, r));
        } else if (method == "tools/list") {
            static int lists = 0;
            if (mode == "list-once" && ++lists > 1) {
                send({{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", -5}, {"message", "listing broke"}}}});
                continue;
            }
            if (mode == "batch") send(Json::array({7, reply(id, tools_page(m["params"]))}));
            else send(reply(id, tools_page(m["params"])));
        } else if (method == "tools/call") {
            const std::string name = m["params"].value("name", "");
            const Json args = m["params"].value("arguments", Json::object());
            if (mode == "exit-on-call") return 3;
            if (mode == "exit-on-two") {
                static int calls = 0;
                if (++calls == 2) return 3;
                continue;
            }
            if (name == "sleep") {
                std::this_thread::sleep_for(std::chrono::milliseconds(args.value("ms", 0)));
                if (const std::string until = args.value("text", ""); !until.empty())
                    while (::access(until.c_str(), F_OK) != 0 && std::cin.good())
                        std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (name == "ping") {
                send({{"jsonrpc", "2.0"}, {"id", "srv-ping"}, {"method", "ping"}});
                send({{"jsonrpc", "2.0"}, {"id", "srv-other"}, {"method", "sampling/createMessage"}});
                // The answers arrive on the next lines; read them first.
                for (int i = 0; i < 2 && std::getline(std::cin, line); ++i) {
                    if (record.is_open()) record << line << "\n", record.flush();
                    try {
                        Json a = Json::parse(line);
                        if (a["id"] == "srv-ping") ping_answered = a.contains("result");
                    } catch (...) {
                    }
                }
                send(reply(id, {{"content", {{{"type", "text"}, {"text", ping_answered ? "pong" : "no pong"}}}}}));
                continue;
            }
            send(reply(id, {{"content", {{{"type", "text"}, {"text", args.dump()}}}}}));
        } else {
            send({{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", -32601}, {"message", "no " + method}}}});
        }
    }
    // Ignores the end of its input too: only SIGKILL ends it.
    if (mode == "ignore-term") std::this_thread::sleep_for(std::chrono::seconds(60));
    // Stays until a signal ends it.
    if (mode == "deaf")
        for (;;) ::pause();
    return 0;
}
