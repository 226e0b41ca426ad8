// The Agents, Screenshot, Appearance and About pages.

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <mutex>

#include "config/data_dir.hpp"
#include "config/extensions.hpp"
#include "config/general.hpp"
#include "config/screenshot.hpp"
#include "config/store.hpp"
#include "hotkey/keycaps.hpp"
#include "hotkey/registry.hpp"
#include "launcher/ui/builders.hpp"
#include "launcher/view/component_theme.hpp"
#include "launcher/view/paint.hpp"
#include "panel/window/app_deps.hpp"
#include "platform/workspace.hpp"
#include "settings/desktop.hpp"
#include "settings/hotkey.hpp"
#include "settings/pages/misc.hpp"
#include "settings/pages/pages.hpp"
#include "settings/ports.hpp"
#include "settings/widgets.hpp"
#include "settings/window.hpp"
#include "util/lang.hpp"

namespace tovra::settings::pages {

using namespace widgets;

namespace misc {

// The ids double as keys into the config's extensions map: agents() looks each one up to set its
// toggle, and a flip writes back under the same id. Changing an id would therefore detach the row
// from a setting that is already saved. The second column is drawn as it stands, while the last
// two are the Chinese and English descriptions that tr() picks from.
const AgentSource AGENT_SOURCES[2] = {
    {"agents.claude", "Claude Code", "读取 ~/.claude 下的会话记录与运行状态", "Reads session history and status from ~/.claude"},
    {"agents.codex", "Codex", "读取 ~/.codex 下的会话记录与运行状态", "Reads session history and status from ~/.codex"},
};

// The code column is what the config stores: screenshot() compares it with the saved ocr_languages
// and passes it back when a toggle flips, so a changed code would no longer match an existing
// choice. The order here is just the order of the rows; the recognition order is the order of the
// saved list. The bound is repeated in the header, so a new language means changing both.
const OcrLanguage OCR_LANGUAGES[11] = {
    {"zh-Hans", "简体中文", "Chinese, Simplified"}, {"zh-Hant", "繁体中文", "Chinese, Traditional"},
    {"en-US", "英语", "English"},                 {"ja-JP", "日语", "Japanese"},
    {"ko-KR", "韩语", "Korean"},                  {"fr-FR", "法语", "French"},
    {"de-DE", "德语", "German"},                  {"es-ES", "西班牙语", "Spanish"},
    {"it-IT", "意大利语", "Italian"},             {"pt-BR", "葡萄牙语", "Portuguese"},
    {"ru-RU", "俄语", "Russian"},
};

namespace {
// Guards g_outcome, which is written by the task connect_agent() posts back and read through
// last_connect_outcome() while the Agents page is built.
std::mutex g_outcome_mu;
// Empty until the first attempt has finished. One slot serves all the agents, so a later attempt
// replaces the text of an earlier one, whichever agent that was for.
std::optional<ConnectOutcome> g_outcome;
}  // namespace

// Returns a copy made under the lock, so the caller can go on using the text while another attempt
// stores its result.
std::optional<ConnectOutcome> last_connect_outcome() {
    std::lock_guard lock(g_outcome_mu);
    return g_outcome;
}

// Returns at once; the result shows up later through g_outcome and a redraw. The executor
// reference is taken here and used from the background task to get back, and the agent key is
// copied into the task because the caller's string may be gone by the time it runs.
void connect_agent(std::string agent, QPointer<SettingsWindow> view) {
    util::Executor& fg = panel::main_executor();
    panel::background_executor().post([agent, view, &fg] {
        auto r = agent_connector().install(agent);
        // Success and failure are folded into one record: the connector's own message with
        // is_error false, or the error's text with is_error true. The page then needs no knowledge
        // of the connector's error type.
        ConnectOutcome o{r ? *r : r.error().to_string(), !r};
        fg.post([o, view] {
            {
                // The inner block releases the mutex before the redraw. Building the Agents page
                // calls last_connect_outcome(), which takes the same mutex, and std::mutex is not
                // recursive: a redraw that ran under the lock could block on itself.
                std::lock_guard lock(g_outcome_mu);
                g_outcome = o;
            }
            // The window may have been closed while the install ran, in which case the QPointer is
            // null and the redraw is skipped. The outcome has already been stored, so a window
            // opened later still shows it.
            if (view) view->redraw();
        });
    });
}

}  // namespace misc

QWidget* app_icon(int size) {
    QWidget* t = icon_tile("search", Tint::Blue, size);
    t->setObjectName("app-icon");
    return t;
}

// Builds the page from scratch out of the current config and the connector's answers, so a change
// becomes visible when the page is built again. Callbacks hold the window through a QPointer and
// copy the ids they need, since they run long after the locals of this function are gone.
QWidget* agents(SettingsWindow& view, const theme::Palette& pal) {
    auto cfg = config::current();
    QPointer<SettingsWindow> weak(&view);
    // An extension without an entry in the config counts as enabled, so on a fresh config the
    // sources start switched on; just an entry with enabled set to false turns one off. The lambda
    // refers to the local cfg and must not be kept in a callback.
    auto enabled = [&](std::string_view id) {
        auto it = cfg->extensions.find(std::string(id));
        return it == cfg->extensions.end() || it->second.enabled;
    };
    auto* page = new QWidget;
    auto* pl = new QVBoxLayout(page);
    pl->setContentsMargins(0, 0, 0, 0);
    pl->setSpacing(10);
    pl->addWidget(ui::muted_str(tr("Tovra 读取本机 Claude Code 与 Codex 的会话记录，在面板里列出正在运行和等你处理的会话，回车跳转到对应的终端或 App。只在本机读取，不上传任何内容。",
                                   "Tovra reads Claude Code and Codex session history on this computer and lists sessions that are running or "
                                   "waiting for you. Press Return to jump to the terminal or app. Everything stays on this computer; nothing is uploaded."),
                                pal));
    pl->addWidget(section_title(tr("会话来源", "Session Sources"), pal));
    std::vector<QWidget*> rows;
    for (const auto& s : misc::AGENT_SOURCES) {
        std::string id(s.id);
        rows.push_back(ui::setting_row(ui::titled_block(s.name, tr(s.zh, s.en), pal), toggle(id, enabled(id), [weak, id](bool v) {
            if (weak) config::update_extension_enabled(*weak, id, v);
        })));
    }
    pl->addWidget(section(rows, pal));
    // The toggles above keep showing their own saved values even when the extension they belong to
    // is off, so this caption explains why sources that look enabled give no sessions.
    if (!enabled("agents"))
        pl->addWidget(ui::caption_str(tr("「Agent 会话」插件已在「扩展」页关闭，以上来源都不会显示。",
                                         "The Agent Sessions extension is turned off in Extensions, so none of these sources are shown."),
                                      pal));
    pl->addWidget(ui::muted_str(tr("跳转会把会话所在的终端窗口切到前面，不需要额外授权。",
                                   "Jumping brings the session's terminal window to the front; no permission is needed."),
                                pal));
    pl->addWidget(section_title(tr("连接到 coding agent", "Connect Coding Agents"), pal));
    std::vector<QWidget*> agent_rows;
    for (const CodingAgent& a : CODING_AGENTS) {
        // Both queries can fail without stopping the page. A failed status falls back to a default
        // ConnectStatus, and a failed path leaves the part after the dot empty, so the row and its
        // button are still drawn.
        auto st = agent_connector().status(a.key);
        ConnectStatus status = st ? *st : ConnectStatus{};
        auto path = agent_connector().config_path(a.key);
        std::string line = status_text(status) + " · " + (path ? config::tilde_path(*path) : std::string());
        // Any state other than NotConnected and Connected gets the reconnect label. The last
        // argument of button() below is the enabled flag, so the button is usable in those states
        // and NotConnected, and greyed out once the agent is connected.
        std::string label = status.kind == ConnectStatus::Kind::NotConnected ? tr("连接", "Connect")
                            : status.kind == ConnectStatus::Kind::Connected ? tr("已连接", "Connected")
                                                                             : tr("重新连接", "Reconnect");
        std::string key(a.key);
        agent_rows.push_back(ui::setting_row(ui::titled_value(a.name, line, pal),
                                             button("mcp-connect-" + key, label, [weak, key] { misc::connect_agent(key, weak); }, pal,
                                                    false, status.kind != ConnectStatus::Kind::Connected)));
    }
    pl->addWidget(section(agent_rows, pal));
    pl->addWidget(ui::muted_str(tr("连接后，Claude Code / Codex / Cursor 可以按你的需求直接做出 Tovra 插件，也能搜索和使用 Tovra。有副作用的操作会先在面板里问你；新插件要你在「插件」页启用后才生效；上传到插件中心前一定先问你。",
                                   "Once connected, Claude Code, Codex or Cursor can build Tovra plugins for what you ask and search or use "
                                   "Tovra. Anything with side effects asks you in the panel first; new plugins only work after you enable "
                                   "them in Plugins; nothing is published to the plugin center without asking you."),
                                pal));
    // The last attempt's result, drawn as a caption for an error and as muted text otherwise. It
    // is kept outside the window, so it also appears after Settings has been closed and reopened.
    if (auto o = misc::last_connect_outcome()) {
        QWidget* w = o->is_error ? ui::caption(o->text, pal) : ui::muted(o->text, pal);
        w->setObjectName("mcp-connect-outcome");
        pl->addWidget(w);
    }
    return page;
}

QWidget* screenshot(SettingsWindow& view, const theme::Palette& pal) {
    auto cfg = config::current();
    QPointer<SettingsWindow> weak(&view);
    // A reference into the config that cfg holds, so cfg has to stay alive for as long as s is
    // read. The callbacks below copy what they need instead of capturing either.
    const config::ScreenshotConfig& s = cfg->screenshot;
    std::vector<QWidget*> first;
    // The shortcut row is left out when the window has no recorder for it; the folder row below is
    // added regardless, so the section is never empty.
    if (view.screenshot_recorder)
        first.push_back(ui::setting_row(ui::titled_block(tr("截图快捷键", "Screenshot shortcut"),
                                                         tr("冻结屏幕后框选；「截图识别文字」的快捷键在「扩展」页的截图一行",
                                                            "Freeze the screen and select an area. The shortcut for “Recognize Text in Screenshot” is in Extensions"),
                                                         pal),
                                        shortcut_row(view.screenshot_recorder, pal)));
    // Three cases for the text: the folder the user chose, else the screenshots directory under
    // the data directory, else the reason why the data directory is unavailable. This decides what
    // is displayed; nothing is created or saved here.
    std::string folder;
    if (s.save_dir) folder = config::tilde_path(*s.save_dir);
    else if (auto d = config::data_dir()) folder = config::tilde_path(*d / "screenshots");
    else folder = trf("数据目录不可用：{}", "Data folder is unavailable: {}", d.error().to_string());
    auto* buttons = new QWidget;
    auto* bl = new QHBoxLayout(buttons);
    bl->setContentsMargins(0, 0, 0, 0);
    bl->setSpacing(8);
    // Restoring the default makes sense just while a custom folder is set, so the button is absent
    // otherwise.
    if (s.save_dir)
        bl->addWidget(button("shot-dir-reset", tr("恢复默认", "Restore Default"), [weak] {
            if (weak) config::reset_screenshot_folder(*weak);
        }, pal));
    bl->addWidget(button("shot-dir-pick", tr("选择…", "Choose…"), [weak] {
        // The answer arrives after the user has dealt with the prompt, and the window may be gone
        // by then, hence a second check of weak inside the callback. The two inner lambdas capture
        // by reference and so are valid only while this callback runs. A message, as opposed to a
        // path, goes to the window's status line and needs a redraw to be seen.
        path_prompt().ask({false, true, false, tr("选择", "Choose")}, [weak](PromptAnswer a) {
            if (!weak) return;
            handle_answer(
                a, [&](const std::filesystem::path& p) { config::update_screenshot_folder(*weak, p); },
                [&](const std::string& m) {
                    weak->state_.status_line = m;
                    weak->redraw();
                });
        });
    }, pal));
    QWidget* value = ui::titled_value(tr("截图默认保存位置", "Default folder for saved screenshots"), folder, pal);
    value->setObjectName("shot-dir");
    first.push_back(ui::setting_row(value, buttons));
    std::vector<QWidget*> langs;
    for (const auto& l : misc::OCR_LANGUAGES) {
        std::string code(l.code);
        bool on = std::find(s.ocr_languages.begin(), s.ocr_languages.end(), code) != s.ocr_languages.end();
        // True for the single language still switched on. With a saved list of just en-US, that
        // row gets the text about keeping one language as the toggle's last argument, while the
        // ja-JP row, which is off, gets an empty string.
        bool only = s.ocr_languages.size() == 1 && on;
        auto* left = new QWidget;
        auto* ll = new QHBoxLayout(left);
        ll->setContentsMargins(0, 0, 0, 0);
        ll->setSpacing(8);
        ll->addWidget(ui::label_str(tr(l.zh, l.en), pal));
        ll->addWidget(ui::muted_str(l.code, pal));
        ll->addStretch(1);
        langs.push_back(ui::setting_row(left, toggle("ocr-" + code, on, [weak, code](bool v) {
            if (weak) config::update_ocr_language(*weak, code, v);
        }, only ? tr("至少保留一种识别语言", "Keep at least one recognition language") : std::string())));
    }
    return column({section(first, pal), section_title(tr("文字识别语言", "Text Recognition Languages"), pal), section(langs, pal),
                   ui::muted_str(tr("按勾选顺序优先识别，至少保留一种。", "Languages are tried in the order you turned them on. Keep at least one."), pal)});
}

namespace {

using Tile = ClickFrame;

// Takes hue, saturation, lightness and alpha as fractions from 0 to 1 and writes the rgba() form
// that style sheets read. The light swatch, with hue 0.6667 (240 degrees) and lightness 0.9902,
// comes out at about 252, 252, 253, the dark one at about 30, 30, 32.
QString hsla(float h, float s, float l, float a) {
    QColor c = QColor::fromHslF(h, s, l, a);
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF());
}

}  // namespace

QWidget* appearance(SettingsWindow& view, const theme::Palette& pal) {
    auto cfg = config::current();
    QPointer<SettingsWindow> weak(&view);
    struct Opt { config::Appearance v; const char* name; const char* zh; const char* en; };
    static const Opt opts[] = {{config::Appearance::System, "System", "跟随系统", "Auto"},
                               {config::Appearance::Light, "Light", "浅色", "Light"},
                               {config::Appearance::Dark, "Dark", "深色", "Dark"}};
    const QString light = hsla(0.6667f, 0.2f, 0.9902f, 0.9412f), dark = hsla(0.6667f, 0.0323f, 0.1216f, 0.9490f);
    auto* row = new QWidget;
    auto* rl = new QHBoxLayout(row);
    rl->setContentsMargins(14, 16, 14, 16);
    rl->setSpacing(16);
    for (const Opt& o : opts) {
        bool sel = cfg->appearance == o.v;
        // Copied out of the option so that the click callback carries the plain value and not a
        // reference to the loop variable.
        config::Appearance v = o.v;
        auto* tile = new Tile([weak, v] {
            if (!weak) return;
            theme::QtThemeHook hook;
            config::update_appearance(*weak, hook, v);
        });
        tile->setObjectName(QStringLiteral("appearance-") + o.name);
        tile->setFixedSize(120, 76);
        // The selector names this one tile. Without it the border would cascade to the swatches
        // inside, which are QFrames too.
        tile->setStyleSheet(QStringLiteral("QFrame#%1 { border:2px solid %2; border-radius:10px; }")
                                .arg(tile->objectName(), css(sel ? pal.accent : pal.separator)));
        auto* tl = new QHBoxLayout(tile);
        tl->setContentsMargins(10, 10, 10, 10);
        tl->setSpacing(0);
        auto swatch = [](const QString& c) {
            auto* w = new QFrame;
            w->setStyleSheet(QStringLiteral("background:%1; border:none; border-radius:4px;").arg(c));
            return w;
        };
        // The tile that follows the system shows both swatches side by side; the other two show a
        // single one that fills the tile.
        if (o.v == config::Appearance::System) {
            tl->addWidget(swatch(light));
            tl->addWidget(swatch(dark));
        } else {
            tl->addWidget(swatch(o.v == config::Appearance::Light ? light : dark));
        }
        auto* label = new QLabel(qs(tr(o.zh, o.en)));
        label->setAlignment(Qt::AlignCenter);
        label->setStyleSheet(sel ? QStringLiteral("font-size:13px; font-weight:600; color:%1;").arg(css(pal.accent))
                                 : QStringLiteral("font-size:13px; color:%1;").arg(css(pal.text_secondary)));
        rl->addWidget(column({tile, label}, 6));
    }
    rl->addStretch(1);
    return column({section({row}, pal),
                   ui::muted_str(tr("影响启动器面板、设置窗口与引导窗口。跟随系统时随桌面的浅色或深色设置自动切换。",
                                    "Applies to the launcher panel, Settings and the welcome window. Auto follows the desktop's light or dark setting."),
                                 pal)});
}

QWidget* about(SettingsWindow& view, const theme::Palette& pal) {
    (void)view;
    auto* header = new QWidget;
    auto* hl = new QVBoxLayout(header);
    hl->setContentsMargins(0, 18, 0, 18);
    hl->setSpacing(6);
    hl->setAlignment(Qt::AlignHCenter);
    hl->addWidget(app_icon(96), 0, Qt::AlignHCenter);
    auto* name = new QLabel("Tovra");
    name->setObjectName("about-name");
    name->setStyleSheet("font-size:22px; font-weight:700;");
    hl->addWidget(name, 0, Qt::AlignHCenter);
    hl->addWidget(ui::muted_str(tr("版本 0.4.1", "Version 0.4.1"), pal), 0, Qt::AlignHCenter);
    // The shortcut named is the one that works now, as the keyboard labels it.
    std::string what;
    // The sentence names a shortcut only when one is in force for the toggle command. Without one,
    // the other text is used, so the page never tells the user to press nothing.
    if (auto in_force = hotkey::shortcut_in_force(hotkey::GlobalCommand::toggle(), *config::current()))
        what = trf("{} 唤起，一个面板里搜索应用、Agent 会话、剪贴板历史、截图识字、翻译和脚本命令。",
                   "Press {} to search apps, agent sessions, clipboard history, screen text, translations and script "
                   "commands from a single panel.",
                   hotkey::shortcut_label(*in_force));
    else
        what = tr("一个面板里搜索应用、Agent 会话、剪贴板历史、截图识字、翻译和脚本命令。",
                  "Search apps, agent sessions, clipboard history, screen text, translations and script commands from a "
                  "single panel.");
    auto* para = new QLabel(qs(tr("Tovra 读作“拖乌拉”，意思是把要找的东西一下拖到眼前。",
                                  "Tovra is said “TOH-vra”, and it brings what you look for right in front of you. ") +
                               what));
    para->setObjectName("about-text");
    para->setWordWrap(true);
    para->setAlignment(Qt::AlignCenter);
    // The size is set on the font itself and not in a style sheet, because heightForWidth() below
    // measures with the label's current font. Font and width therefore have to be settled before
    // the height is taken.
    QFont pf = para->font();
    pf.setPixelSize(13);
    para->setFont(pf);
    // A wrapped label in a centring layout is laid out at its one-line width
    // and height; a fixed width and the height for it keep the lines apart.
    para->setFixedWidth(420);
    para->setMinimumHeight(para->heightForWidth(420));
    hl->addWidget(para, 0, Qt::AlignHCenter);
    // Never squeezed below what it needs: the icon, name and text would overlap.
    header->setMinimumHeight(header->sizeHint().height());

    // The update section.
    UpdateSnapshot snap = updater().snapshot();
    std::string second = tr("当前版本 0.4.1", "Current version 0.4.1");
    QPushButton* action;
    // With nothing to install, the section offers a check. Otherwise the same button slot starts
    // the install, and dmg_reason decides the wording: empty means replacing the app in place,
    // anything else is quoted as the reason for downloading a dmg. Both wordings call
    // start_install(), so the choice of method is not made here.
    if (!snap.installable) {
        action = button("update-check", tr("检查更新", "Check for Updates"), [] { updater().start_check(true); }, pal, false, snap.idle);
    } else {
        std::string label;
        if (snap.dmg_reason.empty()) {
            second = tr("下载后校验签名，再退出 Tovra 替换为新版本并重新打开。",
                        "Tovra verifies the download's signature, then quits, replaces itself and reopens.");
            label = tr("下载并安装", "Download and Install");
        } else {
            second = trf("{}，所以改为下载 dmg，由你拖进「应用程序」。", "{}, so Tovra downloads the dmg for you to drag into Applications.",
                         snap.dmg_reason);
            label = tr("下载 dmg", "Download dmg");
        }
        // The size is given in decimal megabytes with one digit: 12345678 bytes reads as 12.3 MB.
        // An unknown size adds nothing to the text.
        if (snap.zip_size)
            second += trf("\n大小约 {}。", " About {}.", fmt::format("{:.1f} MB", static_cast<double>(*snap.zip_size) / 1000000.0));
        // The install button: disabled while the updater is busy.
        action = button("update-install", label, [] { updater().start_install(); }, pal, false, snap.idle);
    }
    auto* texts = column({snap.has_error ? ui::caption(snap.status_text, pal) : ui::label(snap.status_text, pal),
                          ui::muted(second, pal)},
                         2);
    std::vector<QWidget*> rows{ui::setting_row(texts, action)};
    if (!snap.notes.empty()) {
        auto* notes = column({ui::label_str(tr("更新说明", "What's New"), pal), ui::muted(snap.notes, pal)}, 4);
        notes->setContentsMargins(14, 10, 14, 10);
        rows.push_back(notes);
    }
    if (snap.install_message) {
        auto* message = ui::muted(*snap.install_message, pal);
        message->setObjectName("update-install-message");
        message->setContentsMargins(14, 10, 14, 10);
        rows.push_back(message);
    }
    QWidget* update = section(rows, pal);
    QWidget* data;
    if (auto d = config::data_dir()) {
        // Copied into a string for the button's callback, since d ends with this branch.
        std::string path = d->string();
        data = section({ui::setting_row(ui::titled_value(tr("数据目录", "Data folder"), config::tilde_path(*d), pal),
                                        button("reveal-data-dir", tr("在文件管理器中显示", "Show in File Manager"), [path] {
                                            // A failure to open the file manager is written to
                                            // stderr and leaves the page as it is.
                                            if (Status r = reveal_in_file_manager(path); !r)
                                                std::fprintf(stderr, "tovra: %s\n", r.error().to_string().c_str());
                                        }, pal))},
                       pal);
    } else {
        data = section({ui::setting_row(ui::label_str(tr("数据目录", "Data folder"), pal),
                                        ui::caption(trf("数据目录不可用：{}", "Data folder is unavailable: {}", d.error().to_string()), pal))},
                       pal);
    }
    return column({header, section_title(tr("更新", "Updates"), pal), update, data});
}

}  // namespace tovra::settings::pages
