/*
 * Holds the table of developer tools and turns their answers into result items. The tools return
 * ToolOutput values, and output_items gives them ids, falling scores, a one-line title and a copy
 * action. The `tool` text of an answer ties it to its table row for the icon and begins the item's
 * id, which the provider later uses to see which tools have answered. Display text is shortened,
 * but copying and the detail page work on the full value.
 */
#include "providers/devtools/output.hpp"

#include "engine/shared_actions.hpp"
#include "util/lang.hpp"
#include "util/unicode.hpp"

namespace tovra::providers::devtools {

// The order counts: the empty scope lists tools in it, and matching_entries pairs its keyword
// lists with this table by index. A trigger is the word typed for the user when the tool is
// chosen, so dispatch must know it. It can differ from the id, as with base, whose trigger is hex.
const std::vector<Tool> TOOLS = {
    {"uuid", "uuid", {"生成 UUID", "Generate UUID"}, {"uuid · 加 upper 大写、nodash 去横线", "uuid · add upper or nodash"},
     {"uuid", "guid", "生成 uuid", "唯一标识", "generate uuid"}, "fingerprint-pattern"},
    {"password", "pwd", {"生成密码", "Generate Password"},
     {"pwd 24 · 加 nosym 不含符号", "pwd 24 · add nosym for no symbols"},
     {"密码", "生成密码", "随机密码", "password", "generate password", "pwd"}, "key-round"},
    {"hash", "hash", {"哈希", "Hash"}, {"md5 / sha1 / sha256 <文字>", "md5 / sha1 / sha256 <text>"},
     {"哈希", "摘要", "校验和", "hash", "md5", "sha1", "sha256", "checksum"}, "hash"},
    {"base64", "base64", {"Base64 编解码", "Base64 Encode / Decode"},
     {"base64 <文字>，自动判断编码或解码", "base64 <text>, encodes or decodes"},
     {"base64", "b64", "编码", "解码", "base64 编码"}, "binary"},
    {"url", "url", {"URL 编解码", "URL Encode / Decode"}, {"url <文字>", "url <text>"},
     {"url", "urlencode", "urldecode", "url 编码", "百分号编码", "url encode"}, "link"},
    {"json", "json", {"JSON 格式化", "Format JSON"},
     {"json <JSON>：格式化、压缩、校验", "json <JSON>: pretty, minify, validate"},
     {"json", "json 格式化", "格式化", "format json"}, "braces"},
    {"case", "case", {"命名转换", "Change Case"}, {"case <文字>：驼峰、下划线、短横线…", "case <text>: camel, snake, kebab…"},
     {"命名", "命名转换", "驼峰", "下划线", "大小写", "case", "camel", "snake", "kebab", "change case"}, "case-sensitive"},
    {"base", "hex", {"进制转换", "Number Base"}, {"0xff · 0b1010 · hex 255", "0xff · 0b1010 · hex 255"},
     {"进制", "进制转换", "十六进制", "二进制", "hex", "binary", "octal", "number base"}, "binary"},
    {"jwt", "jwt", {"JWT 解码", "Decode JWT"}, {"jwt <token>（不校验签名）", "jwt <token> (signature not verified)"},
     {"jwt", "jwt 解码", "令牌", "decode jwt"}, "shield-check"},
    {"lorem", "lorem", {"假文", "Placeholder Text"}, {"lorem 50 · 假文 100", "lorem 50 · 假文 100"},
     {"假文", "中文假文", "占位文字", "lorem", "lorem ipsum", "placeholder text"}, "pilcrow"},
    {"ip", "ip", {"IP 地址", "IP Address"}, {"本机 IP；公网 IP 回车查询", "Local IPs; press Return for the public IP"},
     {"ip", "ip 地址", "本机 ip", "公网 ip", "ip address", "my ip", "public ip"}, "network"},
};

std::string Bilingual::text() const { return tr(zh, en); }

// The message travels as the value, so output_items can show it as the title and hand the same
// text to the handler.
ToolOutput ToolOutput::make_error(std::string_view tool, std::string message) {
    ToolOutput o(tool, "error", tr("无法处理", "Can’t process"), std::move(message));
    o.error = true;
    return o;
}

std::string_view tool_icon(std::string_view tool) {
    for (const auto& t : TOOLS)
        if (t.id == tool) return t.icon;
    return "wrench";
}

namespace {

// One line: runs of white space become one space when the value has a line
// feed; then at most 120 characters and "…".
std::string display_text(const std::string& value) {
    std::string flat;
    if (value.find('\n') != std::string::npos) {
        size_t i = 0;
        bool pending_space = false;
        while (i < value.size()) {
            size_t start = i;
            char32_t c = util::next_char(value, i);
            if (util::is_white_space(c)) {
                // The space is owed and not yet written, so white space at the start and the end
                // disappears. A pretty-printed {"a": 1} over three lines becomes { "a": 1 }.
                pending_space = !flat.empty();
                continue;
            }
            if (pending_space) flat += ' ', pending_space = false;
            flat.append(value, start, i - start);
        }
    } else {
        // Without a line feed the spacing is kept as it is, so runs of spaces in a single-line
        // answer stay visible.
        flat = value;
    }
    if (util::char_count(flat) <= 120) return flat;
    // Steps over whole characters to find the byte offset of the cut, so a multi-byte character
    // isn't split.
    size_t i = 0;
    for (int n = 0; n < 120; ++n) util::next_char(flat, i);
    return flat.substr(0, i) + "…";
}

}  // namespace

std::vector<ResultItem> output_items(const std::vector<ToolOutput>& outputs, uint32_t base) {
    std::vector<ResultItem> items;
    items.reserve(outputs.size());
    for (size_t i = 0; i < outputs.size(); ++i) {
        const ToolOutput& o = outputs[i];
        ResultItem item;
        // With base 1050 the items get 1050, 1049, 1048 and so on. The test stops the unsigned
        // subtraction from wrapping when there are more items than the base.
        item.score = base > i ? base - static_cast<uint32_t>(i) : 0;
        item.icon = Icon::symbol(std::string(tool_icon(o.tool)), Tint::Graphite);
        item.subtitle = o.subtitle;
        item.section = tr("开发工具", "Dev Tools");
        item.no_history = o.secret || o.no_history;
        if (o.error) {
            // Same prefix as a normal answer, so a tool that reports an error also counts as
            // having answered in matching_entries.
            item.id = "devtools:" + std::string(o.tool) + ":error";
            item.title = o.value;
            item.action_label = tr("无法处理", "Can’t process");
            item.handler = actions::text_outcome(o.value);
            item.handler.keep_open = true;
        } else {
            item.id = "devtools:" + std::string(o.tool) + ":" + o.key;
            item.title = display_text(o.value);
            item.action_label = tr("复制", "Copy");
            item.handler = actions::copy_text(o.value, o.secret ? platform::CopyMark::Concealed
                                                                : platform::CopyMark::None);
            // A detail page is added when the title can't show everything: several lines, more
            // than 120 characters, or extra rows. A short password still gets one because it
            // carries rows.
            if (o.value.find('\n') != std::string::npos || util::char_count(o.value) > 120 || !o.rows.empty()) {
                ItemDetail d;
                d.heading = o.subtitle;
                d.blocks.push_back(DetailBlock::code(o.value));
                d.rows = o.rows;
                d.icon = item.icon;
                item.detail = std::move(d);
            }
        }
        items.push_back(std::move(item));
    }
    return items;
}

}  // namespace tovra::providers::devtools
