#include "app/app.hpp"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "app/selftest.hpp"
#include "config/store.hpp"
#include "hotkey/conflict.hpp"
#include "hotkey/task.hpp"
#include "launcher/engine_adapter.hpp"
#include "launcher/view/launcher_view.hpp"
#include "platform/hotkeys.hpp"
#include "trace/trace.hpp"
#include "util/executor.hpp"
#include "util/lang.hpp"

namespace tovra::app {

namespace {

void say(const std::string& line) {
    std::string l = "tovra: " + line + "\n";
    std::fwrite(l.data(), 1, l.size(), stderr);
}

// The main thread's event loop as an executor.
class QtExecutor final : public util::Executor {
public:
    void post(util::Task task) override {
        QMetaObject::invokeMethod(qApp, [t = std::move(task)] { t(); }, Qt::QueuedConnection);
    }
    void post_after(std::chrono::milliseconds delay, util::Task task) override {
        QMetaObject::invokeMethod(
            qApp, [delay, t = std::move(task)]() mutable { QTimer::singleShot(delay, qApp, std::move(t)); },
            Qt::QueuedConnection);
    }
};

class MonotonicClock final : public util::Clock {
public:
    int64_t now_ms() const override {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch()).count();
    }
};

std::atomic<bool> g_quitting{false};
bool alive() { return !g_quitting.load() && qApp != nullptr; }

// The launcher window: a frameless tool window holding the launcher view.
class LauncherWindow final : public QWidget {
public:
    LauncherWindow() : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
        setObjectName("launcher-window");
        resize(720, 520);
        new QVBoxLayout(this);
        layout()->setContentsMargins(0, 0, 0, 0);
    }
    void place() {
        QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
        if (config::current()->general.panel_screen == config::PanelScreen::Primary || !screen)
            screen = QGuiApplication::primaryScreen();
        if (!screen) return;
        QRect vis = screen->availableGeometry();
        int x = vis.x() + (vis.width() - width()) / 2;
        int y = vis.y() + vis.height() / 4;
        if (std::getenv("TOVRA_SELF_TEST") && !std::getenv("TOVRA_SELF_TEST_KEY_WINDOW")) {
            x = -10000;
            y = -10000;
        }
        move(x, y);
    }
    void show_panel() {
        place();
        show();
        raise();
        if (!std::getenv("TOVRA_SELF_TEST") || std::getenv("TOVRA_SELF_TEST_KEY_WINDOW")) activateWindow();
    }
    launcher::view::LauncherView* view = nullptr;

protected:
    void changeEvent(QEvent* e) override {
        if (e->type() == QEvent::ActivationChange && view) view->launcher().on_window_activation(isActiveWindow());
        QWidget::changeEvent(e);
    }
};

struct LauncherGlobal {
    QPointer<LauncherWindow> window;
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
    if (g_launcher->window->view) g_launcher->window->view->render_now();
    return true;
}

void dispatch_hotkey(const hotkey::GlobalCommand& c, util::Executor& fg, util::Executor& bg) {
    using K = hotkey::GlobalCommand::Kind;
    switch (c.kind) {
        case K::Toggle:
            update_launcher_with([](launcher::Launcher& l) {
                if (l.visible()) l.hide();
                else l.show(true);
            });
            return;
        case K::Scope:
            update_launcher_with([&](launcher::Launcher& l) {
                if (l.visible() && l.scope() && l.scope()->id == c.id) l.hide();
                else l.open_scope(c.id, "");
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
                    l.set_query_text(*link.q);
                }
            });
            return;
        case K::Scope:
            update_launcher_with([&](launcher::Launcher& l) { l.open_scope(link.id, link.q.value_or("")); });
            return;
        case K::Hide: update_launcher_with([](launcher::Launcher& l) { l.hide(); }); return;
        case K::Plugin:
            update_launcher_with([&](launcher::Launcher& l) {
                l.show(true);
                say(fmt::format("插件命令还不可用：{}/{}", link.id, link.command));
            });
            return;
        case K::Settings:
        case K::InstallPlugin:
            // The settings window belongs to a later build; a plugin link only ever
            // opens it and waits for the user, so nothing is installed here.
            say(tr("设置窗口还没有包含在这个版本里", "The settings window isn't part of this build yet"));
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

}  // namespace

int run(engine::Engine engine, std::shared_ptr<deeplink::UrlChannel> urls,
        std::unique_ptr<deeplink::InstanceServer> instance, int argc, char** argv) {
    QApplication qapp(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    static QtExecutor fg;
    static util::ThreadPool bg(4, "tovra-bg");
    static MonotonicClock mono;

    // The launcher window with its view.
    auto engine_ptr = std::make_shared<engine::Engine>(engine);
    auto* window = new LauncherWindow();
    launcher::LauncherDeps deps;
    deps.engine = launcher::engine_api(engine_ptr);
    deps.foreground = &fg;
    deps.background = &bg;
    deps.monotonic = &mono;
    deps.wall = &util::SystemClock::instance();
    deps.record_history = launcher::record_history;
    launcher::view::WindowHooks hooks;
    QPointer<LauncherWindow> wp(window);
    hooks.show_panel = [wp] { if (wp) wp->show_panel(); };
    hooks.hide_panel = [wp] {
        if (!wp) return false;
        wp->hide();
        return true;
    };
    hooks.window_active = [wp] { return wp && wp->isActiveWindow(); };
    hooks.open_settings = [](std::optional<settings::Page>) {
        say(tr("设置窗口还没有包含在这个版本里", "The settings window isn't part of this build yet"));
    };
    auto* view = new launcher::view::LauncherView(std::move(deps), hooks, window);
    window->layout()->addWidget(view);
    window->view = view;
    view->launcher().update_placeholder();

    // Refresh a visible panel once a second.
    auto* refresh = new QTimer(&qapp);
    QObject::connect(refresh, &QTimer::timeout, [wp] {
        if (wp && wp->view) wp->view->launcher().refresh();
    });
    refresh->start(1000);

    g_launcher = new LauncherGlobal{wp, view->launcher_handle()};
    engine::EngineGlobal::publish(engine);

    // Global hot keys.
    auto service_r = platform::create_hotkeys();
    if (!service_r) {
        Error e = service_r.error();
        e.context("创建全局快捷键服务");
        say("failed to register global hotkey: " + e.to_string());
        return 1;
    }
    static std::unique_ptr<platform::Hotkeys> service = std::move(*service_r);
    if (!service->receives_presses())
        say(tr("这个桌面不允许程序注册全局快捷键；请在系统设置里把 `tovra tovra://show` 绑定到一个快捷键",
               "This desktop gives programs no global hot keys; bind `tovra tovra://show` to a key in the "
               "desktop's settings"));
    auto registered = hotkey::register_at_launch(*service, *config::current());
    if (!registered) {
        say("failed to register global hotkey: " + registered.error().to_string());
        return 1;
    }
    hotkey::commit(*registered);
    hotkey::conflict::set_service(service.get());
    auto pings = std::make_shared<hotkey::PingChannel>();
    hotkey::set_recheck([pings] { pings->send(); });
    config::on_change([pings](const config::Config&) { pings->send(); });
    auto task = std::make_shared<hotkey::HotkeyTask>(
        *service, *registered, pings, [](const hotkey::GlobalCommand& c) { dispatch_hotkey(c, fg, bg); },
        [] { return config::current(); });
    hotkey::HotkeyTask::start(task, fg, alive);

    // The first window.
    if (!std::getenv("TOVRA_SELF_TEST") && !std::getenv("TOVRA_NO_WELCOME")) {
        bool login_item = false;
        for (int i = 1; i < argc; ++i)
            if (std::string_view(argv[i]) == "--login-item") login_item = true;
        if (!login_item) fg.post([] { update_launcher_with([](launcher::Launcher& l) { l.show(true); }); });
    }

    // Deep links, from this start's arguments and from later starts.
    if (instance)
        instance->on_reopen([] {
            fg.post([] { update_launcher_with([](launcher::Launcher& l) { l.show(true); }); });
        });
    deeplink::start_receive_task(urls, fg, dispatch_link, alive);

    if (std::getenv("TOVRA_SELF_TEST")) {
        selftest::Hooks h;
        h.launcher = view->launcher_handle();
        h.after_update = [wp] {
            if (wp && wp->view) wp->view->render_now();
        };
        h.window_active = [wp] { return wp && wp->isActiveWindow(); };
        h.dispatch_hotkey = [](const hotkey::GlobalCommand& c) { dispatch_hotkey(c, fg, bg); };
        h.dispatch_link = dispatch_link;
        h.quit = [] {
            g_quitting = true;
            QApplication::quit();
        };
        selftest::start(fg, std::move(h));
    }

    int status = qapp.exec();
    g_quitting = true;
    // Background work may still post to the application: end here, with the
    // streams flushed, rather than destroy it under their feet.
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(status);
}

}  // namespace tovra::app
