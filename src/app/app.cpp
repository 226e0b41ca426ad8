#include "app/app.hpp"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QSocketNotifier>
#include <QWheelEvent>
#include <QWindow>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QWidget>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>

#include <fmt/format.h>

#include "app/selftest.hpp"
#include "app/capture_ports.hpp"
#include "capture/capture.hpp"
#include "capture/freeze.hpp"
#include "capture/result.hpp"
#include "app/settings_ports.hpp"
#include "updates/state.hpp"
#include "updates/version.hpp"
#include "mcp/ipc.hpp"
#include "config/store.hpp"
#include "hotkey/conflict.hpp"
#include "hotkey/task.hpp"
#include "launcher/view/launcher_view.hpp"
#include "menubar/menubar.hpp"
#include "menubar/qt/tray_status_item.hpp"
#include "panel/window/app_deps.hpp"
#include "platform/resources.hpp"
#include "providers/files/service.hpp"
#include "providers/plugins/provider.hpp"
#include "shared/paste.hpp"
#include "onboarding/welcome.hpp"
#include "settings/page.hpp"
#include "settings/plugins_pane/view.hpp"
#include "settings/window.hpp"
#include "panel/window/panel_window.hpp"
#include "platform/hotkeys.hpp"
#include "trace/trace.hpp"
#include "providers/mcp/manager.hpp"
#include "util/error.hpp"
#include "util/executor.hpp"
#include "util/fs.hpp"
#include "util/lang.hpp"

namespace tovra::app {

namespace {

void say(const std::string& line) { util::warn(line); }

std::atomic<bool> g_quitting{false};
bool alive() { return !g_quitting.load() && qApp != nullptr; }

void quit() {
    g_quitting = true;
    QApplication::quit();
}

// SIGTERM and SIGINT quit the app as its menu does, so its MCP servers stop
// with it: the handler only writes a byte into a pipe the event loop reads.
int g_quit_pipe[2] = {-1, -1};

volatile sig_atomic_t g_quit_signal_seen = 0;

extern "C" void on_quit_signal(int sig) {
    // A second signal while the first is being handled ends at once.
    if (g_quit_signal_seen) _exit(128 + sig);
    g_quit_signal_seen = 1;
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(g_quit_pipe[1], &byte, 1);
    errno = saved;
}

void quit_on_signals(QApplication& app) {
    if (::pipe2(g_quit_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        say(fmt::format("无法处理退出信号：{}", std::strerror(errno)));
        return;
    }
    auto* notifier = new QSocketNotifier(g_quit_pipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, [] {
        char buf[64];
        while (::read(g_quit_pipe[0], buf, sizeof buf) > 0) {
        }
        quit();
    });
    struct sigaction sa {};
    sa.sa_handler = on_quit_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
}

struct LauncherGlobal {
    QPointer<panel::PanelWindow> window;
    std::shared_ptr<launcher::Launcher> launcher;
};
LauncherGlobal* g_launcher = nullptr;

// Runs fn on the launcher, or says why not.
bool update_launcher_with(const std::function<void(launcher::Launcher&)>& fn) {
    if (!g_launcher) {
        say("启动器还没创建");
        return false;
    }
    if (!g_launcher->window || !g_launcher->launcher) {
        say("启动器窗口不可用：window not found");
        return false;
    }
    fn(*g_launcher->launcher);
    // Bring the drawn rows in line with the state at once, as an update does.
    g_launcher->window->view().render_now();
    return true;
}

platform::Hotkeys* g_hotkeys = nullptr;
bool g_handing_keys = false;

Qt::Key qt_key(const std::string& name) {
    static const std::map<std::string, Qt::Key> named = {
        {"enter", Qt::Key_Return}, {"escape", Qt::Key_Escape}, {"backspace", Qt::Key_Backspace},
        {"tab", Qt::Key_Tab},      {"up", Qt::Key_Up},         {"down", Qt::Key_Down},
        {"left", Qt::Key_Left},    {"right", Qt::Key_Right},   {"delete", Qt::Key_Delete},
        {"home", Qt::Key_Home},    {"end", Qt::Key_End},       {"pageup", Qt::Key_PageUp},
        {"pagedown", Qt::Key_PageDown},
    };
    if (auto it = named.find(name); it != named.end()) return it->second;
    if (name.size() == 1) {
        char c = name[0];
        if (c >= 'a' && c <= 'z') return static_cast<Qt::Key>(Qt::Key_A + (c - 'a'));
        if (c >= 0x20 && c < 0x7f) return static_cast<Qt::Key>(c);
    }
    return Qt::Key_unknown;
}

// The keys typed between the hot key and the panel taking the focus, as if
// typed into it: to the focused widget of the panel (the query, or a form).
void replay_keys(panel::PanelWindow& w, const std::vector<platform::TypedKey>& keys) {
    for (const auto& k : keys) {
        if (!w.isVisible()) return;  // e.g. an Escape among them hid the panel
        QWidget* target = QApplication::focusWidget();
        if (!target || target->window() != &w) target = panel::find_input_view(&w, "QLineEdit");
        if (!target) return;
        Qt::KeyboardModifiers mods;
        if (k.control) mods |= Qt::ControlModifier;
        if (k.alt) mods |= Qt::AltModifier;
        if (k.shift) mods |= Qt::ShiftModifier;
        if (k.super) mods |= Qt::MetaModifier;
        const QString text = QString::fromStdString(k.text);
        QKeyEvent down(QEvent::KeyPress, qt_key(k.key), mods, text);
        QKeyEvent up(QEvent::KeyRelease, qt_key(k.key), mods, text);
        QApplication::sendEvent(target, &down);
        QApplication::sendEvent(target, &up);
    }
    w.view().render_now();
}

// Called when a hot key brings the panel up: the hot key service keeps what
// is typed from now on until the panel has the focus (or a second has
// passed), then the keys go to the panel, so none is lost to the window
// that was in front.
void hold_keys_for_panel(util::Executor& fg) {
    if (!g_hotkeys) return;
    g_hotkeys->hold_keys();
    if (!g_hotkeys->holding_keys() || g_handing_keys) return;
    g_handing_keys = true;
    const auto start = std::chrono::steady_clock::now();
    auto poll = std::make_shared<std::function<void()>>();
    std::weak_ptr<std::function<void()>> weak = poll;
    // The pending post holds the loop; it ends when nothing is posted again.
    *poll = [start, &fg, weak] {
        QPointer<panel::PanelWindow> w = g_launcher ? g_launcher->window : nullptr;
        const bool ready = w && w->isVisible() && w->isActiveWindow();
        const bool late = std::chrono::steady_clock::now() - start > std::chrono::seconds(1);
        if (!ready && !late && w && w->isVisible()) {
            if (auto p = weak.lock()) fg.post_after(std::chrono::milliseconds(5), [p] { (*p)(); });
            return;
        }
        g_handing_keys = false;
        std::vector<platform::TypedKey> keys = g_hotkeys->release_keys();
        trace::log(fmt::format("hotkey: {} 个按键交给面板（active={}）", keys.size(), ready));
        if (w && w->isVisible()) replay_keys(*w, keys);
    };
    // From after the update that shows the panel.
    fg.post([poll] { (*poll)(); });
}

void dispatch_hotkey(const hotkey::GlobalCommand& c, util::Executor& fg, util::Executor& bg) {
    using K = hotkey::GlobalCommand::Kind;
    switch (c.kind) {
        case K::Toggle:
            update_launcher_with([&fg](launcher::Launcher&) {
                if (!g_launcher->window->toggle_hides()) hold_keys_for_panel(fg);
                g_launcher->window->toggle();
            });
            return;
        case K::Scope:
            update_launcher_with([&](launcher::Launcher& l) {
                const bool in_front = g_launcher->window->toggle_hides();
                if (l.visible() && l.scope() && l.scope()->id == c.id && in_front) {
                    l.hide();
                } else {
                    hold_keys_for_panel(fg);
                    const bool refocus = l.visible() && !in_front;  // shown, but another window has the focus
                    if (!l.visible() || !(l.scope() && l.scope()->id == c.id)) l.open_scope(c.id, "");
                    if (refocus) g_launcher->window->show_panel();
                }
            });
            return;
        case K::RunItem: {
            const engine::Engine* e = engine::EngineGlobal::get();
            if (!e) {
                say("启动器还没创建");
                return;
            }
            engine::Engine engine = *e;
            std::string id = c.id, query = c.query;
            uint8_t lang = config::resolved_ui_language();
            bg.post([engine, id, query, lang, &fg] {
                auto item = config::with_ui_language(lang, [&] { return engine.lookup(id, query, std::nullopt); });
                fg.post([item, id] {
                    if (!item) {
                        say(fmt::format("找不到「{}」（扩展可能被停用）", id));
                        return;
                    }
                    update_launcher_with([&](launcher::Launcher& l) { l.execute(*item, item->handler, true); });
                });
            });
            return;
        }
    }
}

void dispatch_link(const deeplink::DeepLink& link) {
    using K = deeplink::DeepLink::Kind;
    switch (link.kind) {
        case K::Show:
            update_launcher_with([&](launcher::Launcher& l) {
                l.show(true);
                if (link.q) {
                    l.reset();
                    l.run_query();
                    l.set_query_text_from_link(*link.q);
                }
            });
            return;
        case K::Scope: {
            const engine::Engine* e = engine::EngineGlobal::get();
            const std::string id = deeplink::scope_to_open(
                link, [e](std::string_view whole) { return e && e->scope_by_id(whole).has_value(); });
            update_launcher_with([&](launcher::Launcher& l) { l.open_scope_from_link(id, link.q.value_or("")); });
            return;
        }
        case K::Hide: update_launcher_with([](launcher::Launcher& l) { l.hide(); }); return;
        case K::Plugin: {
            const std::string q = link.q.value_or("");
            auto plan = providers::plugins::plan_plugin_link(link.id, link.command, q);
            using P = providers::plugins::PluginLink::Kind;
            switch (plan.kind) {
                case P::Failed:
                    std::fprintf(stderr, "tovra: 深链接 plugin/%s/%s：%s\n", link.id.c_str(), link.command.c_str(),
                                 plan.error.c_str());
                    update_launcher_with([](launcher::Launcher& l) { l.show(true); });
                    return;
                case P::RunNow:
                    update_launcher_with([&](launcher::Launcher& l) { l.execute(*plan.item, plan.item->handler, true); });
                    return;
                case P::OpenScope:
                    update_launcher_with([&](launcher::Launcher& l) {
                        l.show(true);
                        l.reset();
                        l.run_query();
                        l.open_scope(plan.scope, q);
                    });
                    return;
                case P::Keyword:
                    update_launcher_with([&](launcher::Launcher& l) {
                        l.show(true);
                        l.reset();
                        l.run_query();
                        l.set_query_text(plan.keyword);
                    });
                    return;
            }
            return;
        }
        case K::Settings:
            if (link.page) settings::show_settings(*link.page);
            else settings::open_settings_window();
            return;
        case K::InstallPlugin:
            // A link from anywhere only shows the listing: the user's own click
            // on Install or Update installs it.
            settings::route_plugin_install(link.id);
            return;
        case K::Snapshot: {
            const char* dir = std::getenv("TOVRA_SNAPSHOT_DIR");
            if (!dir) return;
            std::string prefix = deeplink::safe_prefix(link.prefix);
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (!w->isVisible()) continue;
                std::string path = fmt::format("{}/{}-{}.png", dir, prefix, static_cast<unsigned long long>(w->winId()));
                bool ok = w->grab().save(QString::fromStdString(path), "PNG");
                trace::log(fmt::format("snapshot {} → {}", path, ok ? "ok" : "失败：无法写入图片"));
            }
            return;
        }
    }
}

// A synthetic pointer event for the widget under the point, redrawn at once.
void send_pointer(QWidget& w, const selftest::PointerEvent& e) {
    using K = selftest::PointerEvent::Kind;
    using B = selftest::PointerEvent::Button;
    const QPointF pos(e.x, e.y);
    QWidget* target = w.childAt(pos.toPoint());
    if (!target) target = &w;
    const QPointF local = target->mapFrom(&w, pos);
    const QPointF global = w.mapToGlobal(pos);
    const Qt::MouseButton button = e.button == B::Left ? Qt::LeftButton : e.button == B::Right ? Qt::RightButton
                                                                                                : Qt::NoButton;
    switch (e.kind) {
        case K::Move: {
            QMouseEvent ev(QEvent::MouseMove, local, global, Qt::NoButton, button, Qt::NoModifier);
            QApplication::sendEvent(target, &ev);
            break;
        }
        case K::Press: {
            QMouseEvent ev(e.clicks >= 2 ? QEvent::MouseButtonDblClick : QEvent::MouseButtonPress, local, global,
                           button, button, Qt::NoModifier);
            QApplication::sendEvent(target, &ev);
            break;
        }
        case K::Release: {
            QMouseEvent ev(QEvent::MouseButtonRelease, local, global, button, Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(target, &ev);
            break;
        }
        case K::Scroll: {
            QWheelEvent ev(local, global, QPoint(0, static_cast<int>(e.dy)), QPoint(), Qt::NoButton, Qt::NoModifier,
                           Qt::ScrollUpdate, false);
            QApplication::sendEvent(target, &ev);
            break;
        }
    }
    w.repaint();
}

// The capture window the self-test's key script aims at: the session's first
// overlay, else the result panel, else the newest pin.
QWidget* capture_target() {
    auto& c = capture::captures();
    if (c.session) return c.session->windows.empty() ? nullptr : c.session->windows.front().data();
    if (c.result_window) return c.result_window.data();
    for (auto it = c.pins.rbegin(); it != c.pins.rend(); ++it)
        if (*it) return it->data();
    return nullptr;
}

selftest::CaptureView capture_view() {
    selftest::CaptureView v;
    auto& c = capture::captures();
    if (c.session) {
        v.overlays = c.session->windows.size();
        v.busy = c.session->busy();
        if (auto sel = c.session->selection.first_selection())
            v.selection = std::array<double, 4>{sel->second.x, sel->second.y, sel->second.width, sel->second.height};
    }
    if (auto* view = dynamic_cast<capture::result::ResultView*>(c.result_window.data())) {
        const auto& st = view->state();
        std::string tail;
        using K = capture::result::OcrState::Kind;
        if (st.kind == K::Failed) tail = st.error;
        if (st.kind == K::Done) {
            std::string text;
            for (char ch : st.result.text) {
                if (ch == '\n') text += "⏎";
                else text += ch;
            }
            tail = fmt::format("{} | copied={}", text, view->copied());
        }
        v.result = fmt::format("{} | {}", st.text(), tail);
    }
    for (const auto& p : c.pins)
        if (p) ++v.pins;
    v.log = c.events;
    return v;
}

// The control of the window that keys typed there reach: the focused one,
// also while the window is not the active one (the self-test's settings
// window never is).
QWidget* key_receiver(QWidget& w) {
    QWidget* target = QApplication::focusWidget();
    if (target && target->window() == &w) return target;
    target = w.focusWidget();
    return target ? target : &w;
}

// A keystroke of the key script for a capture or settings window, as if typed there.
void send_window_key(QWidget& w, const launcher::KeyPress& k) {
    Qt::KeyboardModifiers mods;
    if (k.command) mods |= Qt::ControlModifier;
    if (k.control) mods |= Qt::MetaModifier;
    if (k.alt) mods |= Qt::AltModifier;
    if (k.shift) mods |= Qt::ShiftModifier;
    Qt::Key key = qt_key(k.key);
    const QString text = k.ch ? QString::fromStdString(*k.ch) : QString();
    QWidget* target = key_receiver(w);
    QKeyEvent down(QEvent::KeyPress, key, mods, text);
    QKeyEvent up(QEvent::KeyRelease, key, mods, text);
    QApplication::sendEvent(target, &down);
    QApplication::sendEvent(target, &up);
    w.repaint();
}

// How long an idle thread of Qt's shared pool stays (Qt's own default is 30 s).
constexpr int QT_POOL_EXPIRY_MS = 1000;

}  // namespace


int run(engine::Engine engine, std::shared_ptr<deeplink::UrlChannel> urls,
        std::unique_ptr<deeplink::InstanceServer> instance, int argc, char** argv) {
    // QApplication sets the process's locale (setlocale): it is made before
    // any provider thread starts, so none reads the locale (ICU does) while
    // it is being replaced.
    QApplication qapp(argc, argv);
    // SIGTERM and SIGINT end the event loop as quitting does, so what
    // quitting tidies up (a capture's frozen screens, the MCP servers) is
    // tidied up.
    quit_on_signals(qapp);
    // Qt's shared pool draws large fills and converts images while the panel
    // paints; its threads otherwise stay for 30 s after the last paint, each
    // with its stack and allocator cache resident. Made again in a few
    // microseconds by the next paint that needs them.
    QThreadPool::globalInstance()->setExpiryTimeout(QT_POOL_EXPIRY_MS);
    // The UI thread never waits for a store's lock that another process holds.
    util::forbid_lock_waits_on_this_thread();
    // Frozen screens of a capture that a killed Tovra left behind.
    capture::remove_stale_temp_dirs();
    // The providers start in the background (one detached thread "tovra-<id>"
    // each); the window comes up without waiting for them.
    engine.spawn_start_threads();
    // A tool-window program: no main window whose closing would end it.
    QApplication::setQuitOnLastWindowClosed(false);
    util::Executor& fg = panel::main_executor();
    util::Executor& bg = panel::background_executor();
    install_settings_ports();

    // The launcher window with its view, its refresh task and the icon cache;
    // it lives as long as the process (which ends with _exit).
    auto engine_ptr = std::make_shared<engine::Engine>(engine);
    panel::PanelOptions options;
    options.deps = panel::app_deps(engine_ptr);
    options.open_settings = [](std::optional<settings::Page> page) {
        if (page) settings::show_settings(*page);
        else settings::open_settings_window();
    };
    options.start_capture = [](CaptureMode mode) { capture::start(mode); };
    panel::PanelWindow* window = panel::create_launcher_window(std::move(options)).release();
    if (!window) fatal("failed to open launcher window");
    QPointer<panel::PanelWindow> wp(window);

    g_launcher = new LauncherGlobal{wp, window->launcher_handle()};
    install_capture_ports(update_launcher_with);
    engine::EngineGlobal::publish(engine);

    // Screen capture: its errors are run in the launcher as a failed item.
    {
        capture::Services cs;
        cs.window_system = &window->window_system();
        cs.execute_in_launcher = [](const ResultItem& item) {
            return update_launcher_with([&](launcher::Launcher& l) { l.execute(item, item.handler, true); });
        };
        capture::set_services(std::move(cs));
    }

    // Global hot keys.
    auto service_r = platform::create_hotkeys();
    if (!service_r) {
        Error e = service_r.error();
        e.context("创建全局快捷键服务");
        say("failed to register global hotkey: " + e.to_string());
        return 1;
    }
    static std::unique_ptr<platform::Hotkeys> service = std::move(*service_r);
    g_hotkeys = service.get();
    if (!service->receives_presses())
        say(tr("这个桌面不允许程序注册全局快捷键；请在系统设置里把 `tovra tovra://show` 绑定到一个快捷键",
               "This desktop gives programs no global hot keys; bind `tovra tovra://show` to a key in the "
               "desktop's settings"));
    // Alt+Space is the window manager's own on many desktops: without a
    // launcher shortcut the app still runs (tray menu, links, a second start).
    auto launch = hotkey::register_at_launch(*service, *config::current());
    if (launch.launcher_missing) say(*launch.launcher_missing);
    auto* registered = &launch.state;
    hotkey::commit(*registered);
    hotkey::conflict::set_service(service.get());
    auto pings = std::make_shared<hotkey::PingChannel>();
    hotkey::set_recheck([pings] { pings->send(); });
    config::on_change([pings](const config::Config&) { pings->send(); });
    auto task = std::make_shared<hotkey::HotkeyTask>(
        *service, *registered, pings, [&fg, &bg](const hotkey::GlobalCommand& c) { dispatch_hotkey(c, fg, bg); },
        [] { return config::current(); });
    // The panel shows files as their searches finish: it asks again then.
    providers::files::stream_results_to([&fg] {
        fg.post([] {
            if (alive() && g_launcher && g_launcher->launcher) g_launcher->launcher->refresh();
        });
    });
    hotkey::HotkeyTask::start(task, fg, alive);
    // A press is taken when the X server sends it, not at the next tick.
    if (const int fd = service->event_fd(); fd >= 0) {
        auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, qApp);
        QObject::connect(notifier, &QSocketNotifier::activated, qApp, [task] {
            if (alive()) task->deliver_presses();
        });
    }

    // The status item and its menu (a tray icon where the desktop has a tray).
    static std::unique_ptr<menubar::StatusItem> tray = menubar::create_tray_status_item();
    menubar::Hooks mh;
    mh.open_launcher = [] {
        update_launcher_with([](launcher::Launcher& l) {
            if (!l.visible()) l.show(true);
        });
    };
    mh.open_scope = [](const std::string& id) {
        update_launcher_with([&](launcher::Launcher& l) { l.open_scope(id, ""); });
    };
    mh.dispatch_hotkey = [&fg, &bg](const hotkey::GlobalCommand& c) { dispatch_hotkey(c, fg, bg); };
    mh.run_session = [](const ResultItem& item) {
        update_launcher_with([&](launcher::Launcher& l) { l.execute(item, item.handler, true); });
    };
    mh.open_settings = [] { settings::open_settings_window(); };
    mh.start_update_check = [] { updates::start_check(true); };
    mh.show_about = [] { settings::show_settings(settings::Page::About); };
    mh.updates_generation = [] { return updates::STATE_GENERATION.load(); };
    mh.newer_version = []() -> std::optional<std::string> {
        if (auto info = updates::version::newer_than_current(updates::state_snapshot().latest)) return info->version.text;
        return std::nullopt;
    };
    mh.quit = [] { quit(); };
    mh.engine = []() -> std::optional<engine::Engine> {
        const engine::Engine* e = engine::EngineGlobal::get();
        if (!e) {
            say("启动器还没创建");
            return std::nullopt;
        }
        return *e;
    };
    mh.resource = [](const std::string& name) -> std::optional<std::string> {
        if (auto p = resources::resources_dir(name)) return p->string();
        return std::nullopt;
    };
    const bool main_thread = QThread::currentThread() == qapp.thread();
    if (auto bar = menubar::MenuBar::install(*tray, std::move(mh), fg, bg, panel::steady_clock(), main_thread))
        menubar::MenuBar::start(bar, fg, alive);

    // The first window: the welcome window until onboarding is done, else the panel.
    onboarding::set_show_launcher([] { update_launcher_with([](launcher::Launcher& l) { l.show(true); }); });
    if (!std::getenv("TOVRA_SELF_TEST") && !std::getenv("TOVRA_NO_WELCOME")) {
        bool login_item = false;
        for (int i = 1; i < argc; ++i)
            if (std::string_view(argv[i]) == "--login-item") login_item = true;
        if (!config::current()->onboarding_done) {
            fg.post([] {
                onboarding::open();
                onboarding::open_guide_from_environment();
            });
        } else if (!login_item) {
            fg.post([] { update_launcher_with([](launcher::Launcher& l) { l.show(true); }); });
        }
    }

    // Deep links, from this start's arguments and from later starts.
    if (instance) instance->on_reopen([&fg] { fg.post([] { onboarding::on_reopen(); }); });
    deeplink::start_receive_task(urls, fg, dispatch_link, alive);

    // The update task: scheduled and requested checks, and quitting once an
    // update is staged so that the replace helper can swap the bundles.
    {
        updates::WatchHooks hooks;
        // The MCP servers stop before the quit, so that none holds a file of
        // the bundle that the replace helper swaps.
        hooks.stop_mcp_servers = [] { providers::mcp::manager::shut_down(); };
        hooks.quit = [] { quit(); };
        updates::watch_loop(fg, panel::steady_clock(), panel::steady_clock().now_ms(), std::move(hooks));
    }

    // The agent socket: agents' run requests come up as approval pages in the panel.
    auto show_in_launcher = [](const ResultItem& item) {
        return update_launcher_with([&](launcher::Launcher& l) { l.execute(item, item.handler, false); });
    };
    if (auto agents = mcp::ipc::start(engine)) {
        mcp::ipc::UiHooks hooks;
        hooks.execute = show_in_launcher;
        hooks.open_plugin = [](const std::string& id) {
            mcp::ipc::open_plugin_in_launcher(id, [] { settings::show_settings(settings::Page::Plugins); });
        };
        mcp::ipc::receive_loop(*agents, fg, std::move(hooks));
    } else {
        say("agent 确认通道启动失败：" + agents.error().to_string());
    }

    if (std::getenv("TOVRA_SELF_TEST")) {
        selftest::Hooks h;
        h.launcher = window->launcher_handle();
        h.after_update = [wp] {
            if (wp) wp->view().render_now();
        };
        h.window_active = [wp] { return wp && wp->isActiveWindow(); };
        h.dispatch_hotkey = [&fg, &bg](const hotkey::GlobalCommand& c) { dispatch_hotkey(c, fg, bg); };
        h.dispatch_link = dispatch_link;
        h.open_settings = [](settings::Page page) {
            settings::show_settings(page);
            return settings::current_window() != nullptr;
        };
        h.pointer = [wp](const selftest::PointerEvent& e) {
            if (wp) send_pointer(*wp, e);
        };
        h.type_char = [wp](const std::string& ch) {
            if (!wp) return;
            QWidget* input = panel::find_input_view(wp, "QLineEdit");
            QKeyEvent down(QEvent::KeyPress, 0, Qt::NoModifier, QString::fromStdString(ch));
            QKeyEvent up(QEvent::KeyRelease, 0, Qt::NoModifier, QString::fromStdString(ch));
            QApplication::sendEvent(input ? input : wp.data(), &down);
            QApplication::sendEvent(input ? input : wp.data(), &up);
        };
        h.panel_exists = [wp] { return wp && wp->windowHandle() != nullptr; };
        h.post_key = [](uint16_t code) { return providers::clipboard::post_key(code, 0); };
        h.save_snapshot = [wp](const std::string& path) -> Status {
            if (!wp) return fail("window not found");
            if (!wp->grab().save(QString::fromStdString(path), "PNG")) return fail(fmt::format("无法写入 {}", path));
            return {};
        };
        h.quit = [] { quit(); };
        h.show_approval = show_in_launcher;
        h.drawn_form = [wp]() -> std::string { return wp ? wp->view().drawn_form() : std::string(); };
        h.captures = capture_view;
        h.capture_target = [] { return capture_target() != nullptr; };
        h.capture_pointer = [](const selftest::PointerEvent& e) {
            if (QWidget* w = capture_target()) send_pointer(*w, e);
        };
        h.capture_key = [](const launcher::KeyPress& k) {
            if (QWidget* w = capture_target()) send_window_key(*w, k);
        };
        h.settings_pointer = [](const selftest::PointerEvent& e) {
            if (QWidget* w = settings::current_window()) send_pointer(*w, e);
        };
        h.settings_key = [](const launcher::KeyPress& k) {
            if (QWidget* w = settings::current_window()) send_window_key(*w, k);
        };
        h.settings_type_char = [](const std::string& ch) {
            QWidget* w = settings::current_window();
            if (!w) return;
            QKeyEvent down(QEvent::KeyPress, 0, Qt::NoModifier, QString::fromStdString(ch));
            QKeyEvent up(QEvent::KeyRelease, 0, Qt::NoModifier, QString::fromStdString(ch));
            QApplication::sendEvent(key_receiver(*w), &down);
            QApplication::sendEvent(key_receiver(*w), &up);
            w->repaint();
        };
        h.save_settings_snapshot = [](const std::string& path) -> Status {
            QWidget* w = settings::current_window();
            if (!w) return fail("window not found");
            if (!w->grab().save(QString::fromStdString(path), "PNG")) return fail(fmt::format("无法写入 {}", path));
            return {};
        };
        h.save_capture_snapshot = [](const std::string& path) -> Status {
            QWidget* w = capture_target();
            if (!w) return fail("window not found");
            if (!w->grab().save(QString::fromStdString(path), "PNG")) return fail(fmt::format("无法写入 {}", path));
            return {};
        };
        selftest::start(fg, std::move(h));
    }

    int status = qapp.exec();
    g_quitting = true;
    // A capture still open when the app quits takes its frozen screens with it.
    capture::remove_temp_dir();
    // Uses recorded just before quitting are written, not dropped.
    panel::finish_history_writes();
    // Agents still waiting for the user are told "denied" before we go.
    mcp::ipc::deny_waiting_requests(std::chrono::seconds(2));
    // MCP servers lead their own process groups: end them before we go,
    // without waiting for a handshake that is still under way.
    providers::mcp::manager::shut_down();
    // Background work may still post to the application: end here, with the
    // streams flushed, rather than destroy it under their feet.
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(status);
}

}  // namespace tovra::app
