// The stored texts of the plugin guide: the agent guide, and the plugin
// documentation in English and Chinese. Served as they stand.
#include "mcp/plugin_guide.hpp"

namespace tovra::mcp::plugin_dev::guide {

// The header declares this name extern, which is what gives the const object external linkage;
// without that include it would be private to this file and other files could not link to it. The
// raw literal keeps blank lines, indentation and backslashes exactly as typed, and the text must
// not contain its closing delimiter. Tool names, arguments such as dry_run and user_confirmed, and
// the 60-second limit are repeated by hand in tool_list() of server.cpp, and prompt_get() there
// gives a short form of the same workflow order. The compiler checks none of this, so change them
// together.
const std::string_view AGENT_GUIDE = R"MD(# Building Tovra plugins as an agent

A Tovra plugin is a folder with a declarative `plugin.json` (commands, actions, preferences) and, when it needs logic, scripts next to it. You build plugins with the `tovra_plugin_*` tools of this MCP server; you never write into Tovra's live `plugins` folder yourself.

Rules that always hold:

- Plugin ids are reverse-DNS and lower-case (`com.yourname.my-plugin`) and never reuse `dev.tovra.*`.
- Tokens, webhooks and passwords are `secret` preferences: Tovra keeps them in the keyring, never in `plugin.json` or `config.json`.
- An installed plugin stays disabled until the user reviews its permissions and turns it on in Tovra › Settings › Plugins. Never claim it is enabled and never try to enable it.
- A real run (`tovra_plugin_test` with `dry_run: false`, or `tovra_run`) asks the user's approval in the Tovra panel.
- Publishing happens only after the user's explicit yes, through `tovra_plugin_submit` with `user_confirmed: true`; the user confirms it once more in the Tovra panel.

## Workflow (follow it in order)

1. **Design.** Pick the smallest plugin that does what the user asked: a quicklink (keyword → URL), an `http` action with a form, a script, or a script-driven list. Decide which preferences are secrets.
2. **Scaffold.** Call `tovra_plugin_scaffold` with an `id`, a `name` and the closest `kind`. It creates a valid folder under `plugins-dev/<id>` in Tovra's data folder and lists the files.
3. **Write files.** Edit `plugin.json` and the scripts. Keep scripts POSIX `sh` or call a tool the user has; they get their inputs as separate arguments and environment variables, never through a shell.
4. **Validate.** Call `tovra_plugin_validate` with the folder until it answers `VALID`. Every problem names its field path, e.g. `commands[0].action.url: …`.
5. **Test (dry run).** Call `tovra_plugin_test` for each command. Opens, copies, pastes and HTTP requests to real hosts come back as `[dry-run] …` lines; scripts really run, and requests to `127.0.0.1`/`localhost` are really sent, so test HTTP plugins against a local mock server. Pass secrets with `secrets` (they are never stored).
6. **Install.** Call `tovra_plugin_install` with the folder. Tovra reloads it within seconds and opens Settings › Plugins for the user. Replacing an enabled plugin whose files change is first shown to the user in the panel.
7. **Show the user.** Tell the user what the plugin does, which permissions it asks for, and that they must turn it on in Tovra › Settings › Plugins. Show them the keyword to type.
8. **Ask before publishing.** Ask the user explicitly whether they want to publish the plugin in the public Tovra plugin center. Only after a clear yes call `tovra_plugin_submit` with `user_confirmed: true`.

## Operating Tovra

`tovra_search` searches like typing in the Tovra panel and returns result ids, titles, actions, form fields and whether running needs approval. `tovra_run` runs one of those results: pure computations (calculator, conversions, time, developer tools, dictionary, translation) return their text directly; every side effect (open, copy, paste, scripts, HTTP requests, system commands) is shown to the user in the panel and runs only when they press Return; Escape or 60 seconds without an answer means denied. Commands that take input come back with a `scope`: search or run inside that scope with the input as `query`, and put form values in `form`. Clipboard history and agent session transcripts are hidden from agents unless the user opted in (`mcp_server.expose_private`).

## Example: "Send the selected text to our Feishu (Lark) bot"

1. Scaffold with `kind: "http"`, id `com.acme.feishu-bot`, name `Feishu bot`.
2. In `plugin.json`, keep the secret `webhook` preference and limit it with `"allowedHosts": ["open.feishu.cn"]`, so the webhook can only ever be sent to Feishu.
3. The command gets a form with one `textarea` field `content` whose default is `{{query}}`, and the action:

```json
{ "type": "http", "method": "POST", "url": "{{pref.webhook}}",
  "json": { "msg_type": "text", "content": { "text": "{{form.content}}" } },
  "success": { "jsonPath": "code", "equals": 0 },
  "message": "Sent to Feishu", "errorPath": "msg" }
```

4. Validate, then test against a local mock server: start one that answers `{"code":0}` on `http://127.0.0.1:8787/hook`, add `127.0.0.1` to `allowedHosts` for the test, and call `tovra_plugin_test` with `secrets: {"webhook": "http://127.0.0.1:8787/hook"}` and `form: {"content": "hello"}`. Remove the local host again before installing.
5. Install, tell the user to enable it and paste their real webhook into Settings › Plugins, then ask whether to publish it.
)MD";

// Template markers such as {{query}} are plain text here and must reach the reader with both
// braces. Passing this text to fmt as a format string would turn {{query}} into {query}, so it
// should be appended or passed as an argument. The closing remark of the tutorial, that the
// bundled manifest stands at the end of the guide, depends on guide_text() adding the built-in
// manifests after this text. A change to the manifest rules has to be repeated here, in DOCS_ZH,
// and in the starter manifest of plugin_templates.hpp, which uses the same members, filters and
// list protocol.
const std::string_view DOCS_EN = R"MD(# Plugins

[中文版](plugins.zh-CN.md)

Plugins add commands to Tovra without writing C++: a folder with a `plugin.json` manifest that declares commands, and optional scripts for the logic. Tovra validates every manifest when it loads it, shows the permissions a plugin needs, and runs a plugin only after you turned it on.

## Where plugins live

- `<data>/plugins/<id>/` holds installed plugins; `<data>` is `$XDG_DATA_HOME/Tovra` (usually `~/.local/share/Tovra`, or `TOVRA_DATA_DIR` when set). Tovra watches the folder and reloads within seconds.
- `<data>/plugins-dev/<id>/` is where new plugins are scaffolded; Tovra never loads it.
- Three plugins are built in: `dev.tovra.flomo`, `dev.tovra.quicklinks` and `dev.tovra.obsidian`. Their manifests are complete examples.
- A new plugin is disabled. Turn it on in Settings › Plugins, where its permissions are listed. When a new version asks for different permissions, it is paused until you confirm them again.

## Tutorial: build the flomo plugin

1. Create the folder: `tovra plugins` lists what is installed; the Plugins settings pane has a button that writes a starter plugin, and agents use the `tovra_plugin_scaffold` tool.
2. Write `plugin.json` with an id (`com.you.flomo`), a name, one secret preference `webhook` limited to `flomoapp.com` with `allowedHosts`, and one command `memo` with a `textarea` form field `content` (default `{{query}}`).
3. Give the command an `http` action: `POST` to `{{pref.webhook}}` with the JSON body `{"content": "{{form.content}}"}`, a success rule `{"jsonPath": "code", "equals": 0}` and a message.
4. Check it: `tovra plugins validate <folder>`.
5. Copy the folder into `<data>/plugins/`, open Settings › Plugins, paste your webhook and turn the plugin on. Type `flomo`, press Tab, write the memo and press Return.

The bundled flomo manifest at the end of this guide is exactly this plugin.

## Manifest reference

### Top level

| key | required | meaning |
|---|---|---|
| `schemaVersion` | yes | always `1` |
| `id` | yes | reverse-DNS, lower-case letters, digits and `-`, at least two parts, at most 100 bytes |
| `name` | yes | a text: a string, or `{"en": "…", "zh-Hans": "…"}` |
| `description` | no | a text |
| `version` | yes | e.g. `0.1.0` |
| `author` | yes | your name |
| `homepage`, `license` | no | strings |
| `icon` | no | a Lucide symbol name (`puzzle`, `globe`, `list` …) or a `.png` file of the folder |
| `tint` | no | `blue`, `indigo`, `purple`, `orange`, `teal`, `green`, `red`, `gray` or `graphite` |
| `preferences` | no | settings shown in Settings › Plugins |
| `commands` | yes | at least one command |
| `$schema`, `$comment` | no | ignored |

### Preferences

Each preference has `id`, `type` (`text`, `secret`, `select` or `checkbox`), `title`, and optionally `description`, `placeholder`, `required`, `default` and, for `select`, `options` (`[{"title": …, "value": …}]`). A `secret` is kept in the keyring only and can't have a default. A secret used as an http URL must list the hosts it may go to in `allowedHosts`. Read a preference in templates as `{{pref.<id>}}`; scripts get it in the environment variables you map with `env`.

### Commands

A command has `id`, `title`, optional `subtitle`, `keywords` (what you type to find it), `icon`, `tint`, and either an `action` or a `list`. A command takes input when it has an `argument` (`{"placeholder": …, "required": true}`) or a `form` (fields with `id`, `type` `text`/`textarea`/`select`, `label`, `placeholder`, `required`, `default`, `options`): select it, press Tab, type, and the text becomes `{{query}}`.

### Actions

| `type` | members |
|---|---|
| `open` | `url`: a web address or file URL (templates; use `|url` inside URLs) |
| `copy`, `paste` | `text` |
| `http` | `method`, `url`, `headers`, `json` or `body`, `timeoutMs`, `success` (`status`, `jsonPath`, `equals`, `optional`), `message`, `errorPath` |
| `script` | `path` (inside the plugin folder), `args`, `env`, `stdin`, `timeoutMs`, `output`: `message`, `silent`, `copy` or `paste` |

## Templates

`{{name}}` or `{{name|filter|filter}}`. Variables: `query`, `form.<id>`, `pref.<id>`, `item.<key>` (list actions), `response.<path>` (an http message), `clipboard`, `date`, `time`, `date:<format>`. Filters: `url` (percent-encoding), `json` (inside a JSON string), `trim`, `upper`, `lower`. An unknown variable is a validation error.

## Permissions

Tovra derives the permissions from what the manifest does and shows them before you turn a plugin on: network hosts (`network:<host>`), opening links (`open:<scheme>`, or any link), reading or writing the clipboard, sending keystrokes (paste), running the plugin's scripts (`exec`) and starting MCP servers. Scripts run as you, outside any sandbox: install only plugins you trust.

## List commands

A `list` command runs its script while you type (`list.script` with `path`, `args`, `env`, `timeoutMs`) and shows the items it prints on standard output as Alfred Script Filter JSON: `{"items": [{"uid": …, "title": …, "subtitle": …, "arg": …, "valid": true}]}`. Choosing an item runs `list.action` with `{{item.arg}}`, `{{item.uid}}`, `{{item.title}}`. `minQueryLength` and `cacheSeconds` limit how often the script runs.

## Testing your plugin

- `tovra plugins validate <folder>` prints every problem with its field path.
- `TOVRA_DRY_RUN=1 tovra run plugins:<id>/<command> --scope plugins:<id>/<command> "<input>"` runs a command without side effects: opens, copies, pastes and requests to outside hosts print `[dry-run] …`, scripts and requests to `127.0.0.1`/`localhost` run for real.
- `tovra query --scope plugins:<id>/<command> "<input>"` shows the items of a list command.
- Agents use `tovra_plugin_test`, which does the same in a throw-away data folder.

## Publish to the Plugin Center

`tovra plugins submit <folder>` checks the plugin against the plugin center's rules and prints what it would submit; `tovra plugins submit <folder> --yes` then opens a pull request in the public plugin center with your GitHub account (through the GitHub CLI `gh`, signed in) and prints the pull request's address. After review the plugin appears in Settings › Plugins › Browse. Publishing is public: only submit what you want everyone to see.

## Deep links

- `tovra://plugin/<id>/<command>?q=<text>` opens the panel inside a command with the text typed.
- `tovra://install-plugin?id=<id>` opens Settings › Plugins at that plugin's listing in the plugin center; it is installed only when you click its Install or Update button.
- `tovra://show`, `tovra://hide` and `tovra://settings` show the panel, hide it and open the settings.
)MD";

// Has the same headings in the same order as DOCS_EN, so a section edited in one can be found and
// edited in the other. Commands, JSON members and template variables stay in English because they
// are typed literally; placeholders in angle brackets are translated. The view's size counts
// bytes, not characters: a Chinese character here takes three bytes in UTF-8, so cutting the text
// at an arbitrary offset can split one and leave invalid UTF-8 in a JSON answer. The compiler must
// read this source as UTF-8.
const std::string_view DOCS_ZH = R"MD(# 插件

[English](plugins.md)

插件不用写 C++ 就能给 Tovra 增加命令：一个文件夹，里面一个声明命令的 `plugin.json` 清单，需要逻辑时再放几个脚本。Tovra 加载时会校验每个清单，列出插件需要的权限，只有你打开后插件才会运行。

## 插件放在哪

- `<数据目录>/plugins/<id>/` 放已安装的插件；数据目录是 `$XDG_DATA_HOME/Tovra`（通常是 `~/.local/share/Tovra`，设置了 `TOVRA_DATA_DIR` 时用它）。Tovra 会监视这个目录，几秒内自动重新加载。
- `<数据目录>/plugins-dev/<id>/` 是新建插件的地方，Tovra 从不加载它。
- 内置三个插件：`dev.tovra.flomo`、`dev.tovra.quicklinks`、`dev.tovra.obsidian`，它们的清单就是完整的例子。
- 新插件默认关闭。在「设置 › 插件」里查看它的权限并打开。新版本需要的权限变了时，插件会暂停，直到你再次确认。

## 教程：从零写一个 flomo 插件

1. 建文件夹：「设置 › 插件」里有新建插件的按钮，会写好一个起步模板；智能体用 `tovra_plugin_scaffold` 工具。
2. 写 `plugin.json`：id（`com.you.flomo`）、名称、一个 secret 偏好 `webhook`（用 `allowedHosts` 限定为 `flomoapp.com`），以及一个命令 `memo`，带一个 `textarea` 表单字段 `content`（默认值 `{{query}}`）。
3. 给命令一个 `http` 动作：`POST` 到 `{{pref.webhook}}`，JSON 正文 `{"content": "{{form.content}}"}`，成功规则 `{"jsonPath": "code", "equals": 0}`，再加一条提示。
4. 检查：`tovra plugins validate <文件夹>`。
5. 把文件夹复制到 `<数据目录>/plugins/`，打开「设置 › 插件」，填入记录 API 地址并打开插件。输入 `flomo`，按 Tab，写内容，回车。

本指南末尾内置的 flomo 清单就是这个插件。

## 清单字段参考

### 顶层

| 字段 | 必填 | 含义 |
|---|---|---|
| `schemaVersion` | 是 | 固定为 `1` |
| `id` | 是 | 反向域名，小写字母、数字和 `-`，至少两段，最多 100 字节 |
| `name` | 是 | 文字：字符串，或 `{"en": "…", "zh-Hans": "…"}` |
| `description` | 否 | 文字 |
| `version` | 是 | 例如 `0.1.0` |
| `author` | 是 | 你的名字 |
| `homepage`、`license` | 否 | 字符串 |
| `icon` | 否 | Lucide 图标名（`puzzle`、`globe`、`list` …）或文件夹里的 `.png` |
| `tint` | 否 | `blue`、`indigo`、`purple`、`orange`、`teal`、`green`、`red`、`gray` 或 `graphite` |
| `preferences` | 否 | 在「设置 › 插件」里显示的设置 |
| `commands` | 是 | 至少一个命令 |
| `$schema`、`$comment` | 否 | 忽略 |

### 偏好设置

每个偏好有 `id`、`type`（`text`、`secret`、`select` 或 `checkbox`）、`title`，可选 `description`、`placeholder`、`required`、`default`，`select` 还有 `options`（`[{"title": …, "value": …}]`）。`secret` 只保存在密钥环里，不能有默认值。用作 http 地址的 secret 必须用 `allowedHosts` 列出允许发往的主机。模板里用 `{{pref.<id>}}` 读取；脚本通过 `env` 映射的环境变量拿到。

### 命令

命令有 `id`、`title`、可选的 `subtitle`、`keywords`（输入它们来找到命令）、`icon`、`tint`，以及一个 `action` 或一个 `list`。带 `argument`（`{"placeholder": …, "required": true}`）或 `form`（字段有 `id`、`type` `text`/`textarea`/`select`、`label`、`placeholder`、`required`、`default`、`options`）的命令接受输入：选中它，按 Tab，再输入，文字就是 `{{query}}`。

### 动作

| `type` | 字段 |
|---|---|
| `open` | `url`：网址或文件地址（模板；网址里用 `|url`） |
| `copy`、`paste` | `text` |
| `http` | `method`、`url`、`headers`、`json` 或 `body`、`timeoutMs`、`success`（`status`、`jsonPath`、`equals`、`optional`）、`message`、`errorPath` |
| `script` | `path`（插件文件夹内）、`args`、`env`、`stdin`、`timeoutMs`、`output`：`message`、`silent`、`copy` 或 `paste` |

## 模板语法

`{{名字}}` 或 `{{名字|过滤器|过滤器}}`。变量：`query`、`form.<id>`、`pref.<id>`、`item.<键>`（列表动作）、`response.<路径>`（http 提示）、`clipboard`、`date`、`time`、`date:<格式>`。过滤器：`url`（百分号编码）、`json`（放进 JSON 字符串）、`trim`、`upper`、`lower`。不认识的变量是校验错误。

## 权限

Tovra 根据清单做的事推导出权限，在你打开插件前列出来：网络主机（`network:<主机>`）、打开链接（`open:<协议>`，或任意链接）、读写剪贴板、发送按键（粘贴）、运行插件里的脚本（`exec`）和启动 MCP 服务器。脚本以你的身份运行，不在沙盒里：只安装你信任的插件。

## 列表命令

`list` 命令在你输入时运行它的脚本（`list.script`：`path`、`args`、`env`、`timeoutMs`），把脚本在标准输出打印的 Alfred Script Filter JSON 显示成列表：`{"items": [{"uid": …, "title": …, "subtitle": …, "arg": …, "valid": true}]}`。选中一项时运行 `list.action`，可用 `{{item.arg}}`、`{{item.uid}}`、`{{item.title}}`。`minQueryLength` 和 `cacheSeconds` 控制脚本运行的频率。

## 测试插件

- `tovra plugins validate <文件夹>` 列出每个问题及其字段路径。
- `TOVRA_DRY_RUN=1 tovra run plugins:<id>/<命令> --scope plugins:<id>/<命令> "<输入>"` 无副作用地运行命令：打开、复制、粘贴和发往外部主机的请求只打印 `[dry-run] …`，脚本和发往 `127.0.0.1`/`localhost` 的请求真实执行。
- `tovra query --scope plugins:<id>/<命令> "<输入>"` 显示列表命令的条目。
- 智能体用 `tovra_plugin_test`，它在一个用完即删的数据目录里做同样的事。

## 发布到插件中心

`tovra plugins submit <文件夹>` 按插件中心的规则检查插件，列出将要提交的内容；确认后运行 `tovra plugins submit <文件夹> --yes`，用你的 GitHub 账号（通过已登录的 GitHub CLI `gh`）在公开的插件中心开一个 pull request，并打印它的地址。审核通过后，插件会出现在「设置 › 插件 › 浏览」里。发布是公开的：只提交你愿意让所有人看到的内容。

## 深链接

- `tovra://plugin/<id>/<命令>?q=<文字>` 打开面板并进入命令，带上输入的文字。
- `tovra://install-plugin?id=<id>` 打开「设置 › 插件」并定位到插件中心里的这个插件；只有你点它的「安装」或「更新」按钮才会安装。
- `tovra://show`、`tovra://hide`、`tovra://settings` 显示面板、隐藏面板、打开设置。
)MD";

}  // namespace tovra::mcp::plugin_dev::guide
