// Running a tool: arguments from the form, the confirmation page, tools/call
// and the result page.

#include <sys/stat.h>

#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "config/store.hpp"
#include "engine/shared_actions.hpp"
#include "providers/mcp/manager.hpp"
#include "util/lang.hpp"
#include "util/random.hpp"
#include "util/unicode.hpp"

namespace tovra::providers::mcp::manager {

namespace fs = std::filesystem;

namespace {

std::string pretty(const Json& j) {
    try {
        return j.dump(2, ' ', false, Json::error_handler_t::replace);
    } catch (const std::exception&) {
        return {};
    }
}

std::string compact(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::optional<std::string> member_text(const Json& j, const char* key) {
    if (!j.is_object()) return std::nullopt;
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// A finite decimal number: optional sign, digits with an optional fraction
// (".5" and "5." too), optional exponent.
std::optional<double> parse_number(std::string_view s) {
    size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    }
    if (digits == 0) return std::nullopt;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        size_t exp = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exp;
        if (exp == 0) return std::nullopt;
    }
    if (i != s.size()) return std::nullopt;
    std::string_view body = s;
    if (body.starts_with('+')) body.remove_prefix(1);
    std::string text(body);
    if (text.starts_with('.') || text.starts_with("-.")) text.insert(text.find('.'), "0");
    double v = 0;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || p != text.data() + text.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

std::optional<int64_t> parse_integer(std::string_view s) {
    bool neg = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        neg = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    std::string text = neg ? "-" + std::string(s) : std::string(s);
    int64_t v = 0;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
    return v;
}

// Standard base64: complete groups of four, "=" fill only at the end, no
// stray bits in the last group.
Result<std::string> decode_base64(std::string_view in) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    auto bad = [] { return fail(tr("不是合法的 base64", "not valid base64")); };
    if (in.size() % 4 != 0) return bad();
    std::string out;
    out.reserve(in.size() / 4 * 3);
    for (size_t i = 0; i < in.size(); i += 4) {
        const bool last = i + 4 == in.size();
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = in[i + k];
            if (c == '=' && last && k >= 2) {
                v[k] = 0;
                ++pad;
                continue;
            }
            if (pad > 0) return bad();
            v[k] = value(c);
            if (v[k] < 0) return bad();
        }
        const uint32_t n = (uint32_t(v[0]) << 18) | (uint32_t(v[1]) << 12) | (uint32_t(v[2]) << 6) | uint32_t(v[3]);
        out += char((n >> 16) & 0xff);
        if (pad < 2) out += char((n >> 8) & 0xff);
        if (pad < 1) out += char(n & 0xff);
        if ((pad == 1 && (v[2] & 0x3)) || (pad == 2 && (v[1] & 0xf))) return bad();
    }
    return out;
}

// A version 7 UUID: 48 bits of Unix milliseconds, then random bits.
Result<std::string> uuid_v7() {
    std::array<uint8_t, 16> b{};
    if (auto st = util::random_bytes(b); !st) return fail(st.error());
    const uint64_t ms = uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
    for (int i = 0; i < 6; ++i) b[i] = uint8_t(ms >> (40 - 8 * i));
    b[6] = uint8_t((b[6] & 0x0f) | 0x70);
    b[8] = uint8_t((b[8] & 0x3f) | 0x80);
    return util::uuid_text(b);
}

std::string_view extension_for(std::string_view mime) {
    if (mime == "image/png") return "png";
    if (mime == "image/jpeg" || mime == "image/jpg") return "jpg";
    if (mime == "image/gif") return "gif";
    if (mime == "image/webp") return "webp";
    if (mime == "image/svg+xml") return "svg";
    if (mime == "audio/wav" || mime == "audio/x-wav") return "wav";
    if (mime == "audio/mpeg") return "mp3";
    if (mime == "application/pdf") return "pdf";
    return "bin";
}

// Order-insensitive deep equality of two JSON values.
bool same_json(const Json& a, const Json& b) {
    if (a.is_object() && b.is_object()) {
        if (a.size() != b.size()) return false;
        for (auto it = a.begin(); it != a.end(); ++it) {
            auto o = b.find(it.key());
            if (o == b.end() || !same_json(it.value(), *o)) return false;
        }
        return true;
    }
    if (a.is_array() && b.is_array()) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (!same_json(a[i], b[i])) return false;
        return true;
    }
    if (a.is_number() && b.is_number()) {
        if (a.is_number_float() || b.is_number_float()) return a.get<double>() == b.get<double>();
    }
    return a == b;
}

std::string parse_error_text(const std::exception& e) {
    std::string what = e.what();
    // nlohmann: "[json.exception.parse_error.101] parse error at line 1, column 2: ..."
    if (auto p = what.find("] "); p != std::string::npos) what = what.substr(p + 2);
    return what;
}

// Keeps the server from being stopped as idle while a call is under way.
class InFlight {
public:
    explicit InFlight(std::string name) : name_(std::move(name)) { adjust(+1); }
    ~InFlight() { adjust(-1); }
    InFlight(const InFlight&) = delete;
    InFlight& operator=(const InFlight&) = delete;

private:
    void adjust(int d);
    std::string name_;
};

}  // namespace

void InFlight::adjust(int d) { adjust_in_flight(name_, d); }

BuiltArguments build_arguments(const McpTool& tool, const FormValues& values) {
    BuiltArguments out;
    const bool en = config::is_english();
    auto props = schema_properties(tool.input_schema);
    if (!props) {
        auto it = values.find(RAW_ARGUMENTS_KEY);
        const std::string text = it == values.end() ? std::string() : util::trim_copy(it->second);
        if (text.empty()) return out;
        try {
            Json j = Json::parse(text);
            if (!j.is_object())
                out.problems.push_back(tr("参数要是一个 JSON 对象（{…}）", "Arguments must be a JSON object ({…})"));
            else
                out.arguments = std::move(j);
        } catch (const std::exception& e) {
            out.problems.push_back(trf("参数不是合法的 JSON：{}", "Arguments aren't valid JSON: {}", parse_error_text(e)));
        }
        return out;
    }
    for (const auto& p : *props) {
        const std::string label = member_text(p.schema, "title").value_or(p.name);
        auto it = values.find(p.name);
        const std::string v = it == values.end() ? std::string() : util::trim_copy(it->second);
        if (v.empty()) {
            if (p.required) out.problems.push_back(trf("{}：必填", "{}: required", label));
            continue;
        }
        switch (arg_kind(p.schema)) {
        case ArgKind::String:
        case ArgKind::Enum: out.arguments[p.name] = v; break;
        case ArgKind::Number:
            if (auto n = parse_number(v)) out.arguments[p.name] = *n;
            else out.problems.push_back(trf("{}：要填数字", "{}: must be a number", label));
            break;
        case ArgKind::Integer:
            if (auto n = parse_integer(v)) out.arguments[p.name] = *n;
            else out.problems.push_back(trf("{}：要填整数", "{}: must be an integer", label));
            break;
        case ArgKind::Boolean:
            if (v == "true" || v == "yes" || v == "是") out.arguments[p.name] = true;
            else if (v == "false" || v == "no" || v == "否") out.arguments[p.name] = false;
            else out.problems.push_back(trf("{}：要选「是」或「否」", "{}: choose Yes or No", label));
            break;
        case ArgKind::Json:
            try {
                out.arguments[p.name] = Json::parse(v);
            } catch (const std::exception& e) {
                out.problems.push_back(trf("{}：不是合法的 JSON（{}）", "{}: invalid JSON ({})", label, parse_error_text(e)));
            }
            break;
        }
    }
    (void)en;
    return out;
}

Result<std::string> save_media(std::string_view data, std::string_view mime) {
    auto bytes = decode_base64(util::trim(data));
    if (!bytes) return fail(bytes.error());
    auto dir = mcp_dir();
    if (!dir) return fail(dir.error());
    const fs::path images = *dir / "images";
    std::error_code ec;
    fs::create_directories(images, ec);
    if (ec) return fail(trf("创建 {} 失败：{}", "Couldn't create {}: {}", images.string(), ec.message()));
    ::chmod(images.c_str(), 0700);
    const auto now = fs::file_time_type::clock::now();
    for (fs::directory_iterator it(images, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code e2;
        const auto status = it->symlink_status(e2);
        if (e2) continue;
        (void)status;
        struct stat st{};
        if (::lstat(it->path().c_str(), &st) != 0) continue;
        const auto mtime = std::chrono::system_clock::from_time_t(st.st_mtime);
        const auto age = std::chrono::system_clock::now() - mtime;
        if (age > std::chrono::seconds(604800)) fs::remove(it->path(), e2);
    }
    (void)now;
    auto id = uuid_v7();
    if (!id) return fail(id.error());
    const fs::path file = images / fmt::format("{}.{}", *id, extension_for(mime));
    std::ofstream f(file, std::ios::binary | std::ios::trunc);
    if (!f) return fail(trf("写入 {} 失败", "Couldn't write {}", file.string()));
    f.write(bytes->data(), std::streamsize(bytes->size()));
    f.close();
    if (!f) return fail(trf("写入 {} 失败", "Couldn't write {}", file.string()));
    ::chmod(file.c_str(), 0600);
    return file.string();
}

ItemDetail render_reply(const McpServer& server, const McpTool& tool, const Json& result, double elapsed) {
    ItemDetail d;
    bool is_error = false;
    if (result.is_object())
        if (auto e = result.find("isError"); e != result.end() && e->is_boolean()) is_error = e->get<bool>();
    std::vector<std::string> copy;
    auto& blocks = d.blocks;
    if (result.is_object()) {
        if (auto content = result.find("content"); content != result.end() && content->is_array()) {
            for (const auto& item : *content) {
                const std::string type = member_text(item, "type").value_or("");
                const std::string mime = member_text(item, "mimeType").value_or("");
                if (type == "text") {
                    const std::string text = member_text(item, "text").value_or("");
                    blocks.push_back(is_error ? DetailBlock::body(text) : DetailBlock::title(text, false));
                    copy.push_back(text);
                } else if (type == "image" || type == "audio") {
                    auto saved = save_media(member_text(item, "data").value_or(""), mime);
                    if (!saved) {
                        blocks.push_back(DetailBlock::body(trf("[{} 内容解码失败：{}]", "[Couldn't decode {} content: {}]",
                                                               mime, saved.error().to_string())));
                        continue;
                    }
                    if (type == "image" && mime != "image/svg+xml") blocks.push_back(DetailBlock::image(*saved));
                    else blocks.push_back(DetailBlock::body(trf("[{} 已保存到 {}]", "[{} saved to {}]", mime, *saved)));
                    copy.push_back(*saved);
                } else if (type == "resource") {
                    const Json res = item.is_object() && item.contains("resource") ? item.at("resource") : Json();
                    const std::string uri = member_text(res, "uri").value_or("");
                    if (auto text = member_text(res, "text")) {
                        blocks.push_back(DetailBlock::note(uri));
                        blocks.push_back(DetailBlock::code(*text));
                        copy.push_back(*text);
                    } else if (auto blob = member_text(res, "blob")) {
                        auto saved = save_media(*blob, member_text(res, "mimeType").value_or(""));
                        if (!saved) {
                            blocks.push_back(DetailBlock::body(fmt::format("[{}: {}]", uri, saved.error().to_string())));
                        } else {
                            blocks.push_back(DetailBlock::body(trf("[{} 已保存到 {}]", "[{} saved to {}]", uri, *saved)));
                            copy.push_back(*saved);
                        }
                    }
                } else if (type == "resource_link") {
                    const std::string uri = member_text(item, "uri").value_or("");
                    blocks.push_back(DetailBlock::field(member_text(item, "name").value_or(uri), uri));
                    copy.push_back(uri);
                } else {
                    blocks.push_back(DetailBlock::note(trf("（不认识的内容类型 {}）", "(Unknown content type {})", type)));
                }
            }
        }
        if (auto sc = result.find("structuredContent"); sc != result.end()) {
            const std::string text = pretty(*sc);
            bool shown = false;
            for (const auto& c : copy) {
                try {
                    if (same_json(Json::parse(c), *sc)) {
                        shown = true;
                        break;
                    }
                } catch (const std::exception&) {
                }
            }
            if (!shown) {
                blocks.push_back(DetailBlock::note(tr("结构化结果", "Structured result")));
                blocks.push_back(DetailBlock::code(text));
                copy.push_back(text);
            }
        }
    }
    if (blocks.empty()) blocks.push_back(DetailBlock::body(tr("（工具没有返回内容）", "(The tool returned no content)")));
    blocks.push_back(DetailBlock::note(
        fmt::format("{} · {} · {:.1f} {}", server.display_name, tool.display_name(), elapsed, tr("秒", "s"))));
    d.heading = is_error ? trf("「{}」出错", "“{}” failed", tool.display_name()) : tool.display_name();
    if (is_error) d.badge = std::make_pair(tr("出错", "Error"), BadgeStyle::Warning);
    d.icon = is_error ? Icon::symbol("triangle-alert", Tint::Red) : Icon::symbol("plug", Tint::Teal);
    d.rows.emplace_back(tr("服务器", "Server"), server.display_name);
    std::string joined;
    for (size_t i = 0; i < copy.size(); ++i) {
        if (i) joined += "\n\n";
        joined += copy[i];
    }
    d.actions.emplace_back(is_error ? tr("复制错误", "Copy Error") : tr("复制结果", "Copy Result"), std::string("⌘C"),
                           actions::copy_text(joined));
    d.actions.emplace_back(tr("重新运行", "Run Again"), std::nullopt,
                           ItemHandler([](const FormValues&) -> Result<Outcome> { return Outcome::done(); },
                                       /*keep_open=*/false, /*runs_primary=*/true));
    return d;
}

Result<McpTool> refresh_tools(const McpServer& server, const std::string& tool_name) {
    auto tools = cached_tools(server);
    if (!tools) {
        auto c = connect(server);
        if (!c) return fail(c.error());
        tools = cached_tools(server).value_or(std::vector<McpTool>{});
    }
    for (auto& t : *tools)
        if (t.name == tool_name) return std::move(t);
    return fail(trf("「{}」已经没有工具 {}", "“{}” no longer has a tool named {}", server.display_name, tool_name));
}

Result<Outcome> call_tool(const std::string& server_name, const std::string& tool_name, const FormValues& values,
                          bool confirmed) {
    const auto snap = config::current();
    auto server = servers::find_server(*snap, server_name);
    if (!server) return fail(trf("没有 MCP 服务器 {}", "No MCP server {}", server_name));
    std::optional<McpTool> tool;
    if (auto cached = cached_tools(*server)) {
        for (auto& t : *cached)
            if (t.name == tool_name) {
                tool = std::move(t);
                break;
            }
    }
    if (!tool) {
        auto r = refresh_tools(*server, tool_name);
        if (!r) return fail(r.error());
        tool = std::move(*r);
    }
    const std::string display = tool->display_name();
    auto args = build_arguments(*tool, values);
    if (!args.problems.empty()) {
        std::string joined;
        for (size_t i = 0; i < args.problems.size(); ++i) {
            if (i) joined += tr("；", "; ");
            joined += args.problems[i];
        }
        return Outcome::make_text(trf("「{}」的参数还没填好：{}", "“{}” needs valid input: {}", display, joined));
    }
    if (!confirmed && needs_confirmation(*tool)) {
        ItemHandler run([server_name, tool_name, values](const FormValues&) {
            return call_tool(server_name, tool_name, values, true);
        });
        ItemDetail page = irreversible_detail(
            Icon::symbol("plug", Tint::Teal), trf("确定运行「{}」？", "Run “{}”?", display),
            trf("MCP 服务器「{}」把这个工具标记为可能删除或改动数据。参数：\n{}",
                "The MCP server “{}” marks this tool as possibly deleting or changing data. Arguments:\n{}",
                server->display_name, pretty(args.arguments)),
            tr("运行", "Run"), std::move(run));
        page.badge = std::make_pair(tr("需确认", "Needs confirmation"), BadgeStyle::Warning);
        return Outcome::make_detail(std::move(page));
    }
    auto resolved = servers::resolve_templates(*server);
    if (!resolved) return fail(resolved.error());
    if (!resolve_launch(*resolved))
        return Outcome::make_text(
            fmt::format("[dry-run] mcp-call {} {} {}", server->display_name, tool->name, compact(args.arguments)));
    const auto start = Clock::now();
    Json params = Json::object();
    params["name"] = tool->name;
    params["arguments"] = args.arguments;
    Result<Json> reply = fail(Error());
    {
        // Counted before connecting, so the idle stop never ends the
        // connection this call is about to use.
        InFlight in_flight(server->name);
        auto transport = connect(*server);
        if (!transport) return fail(transport.error());
        reach_test_point(TestPoint::CallConnected, server->name);
        reply = (*transport)->request("tools/call", params, server->timeout);
    }
    touch_last_used(server->name);
    if (!reply) return fail(std::move(reply.error()).context(trf("调用 {} 失败", "Calling {} failed", tool->name)));
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    return Outcome::make_detail(render_reply(*server, *tool, *reply, elapsed));
}

ItemHandler run_tool(const std::string& server_name, const std::string& tool_name, bool keep_open) {
    return ItemHandler(
        [server_name, tool_name](const FormValues& values) { return call_tool(server_name, tool_name, values, false); },
        keep_open, false);
}

}  // namespace tovra::providers::mcp::manager
