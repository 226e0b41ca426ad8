// Settings › Plugins in the real settings window on the offscreen platform:
// the page's elements, the consent box, a preference input that keeps its
// text across draws, browsing and installing from a registry server on
// 127.0.0.1, and PNGs of the page.

#include <gtest/gtest.h>
#include <httplib.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "config/store.hpp"
#include "engine/engine.hpp"
#include "providers/plugins/plugins.hpp"
#include "providers/plugins/registry.hpp"
#include "settings/plugins_pane/view.hpp"
#include "settings/window.hpp"
#include "util/lang.hpp"

using namespace tovra;
using namespace tovra::settings;
namespace fs = std::filesystem;

namespace {

// Drives the plugins page through its real widgets, looked up by object name. One QApplication
// serves every test, while each test gets an emptied plugins folder holding one user plugin,
// "Notes", and a local HTTP server that answers from a map of paths. A test clicks or types, lets
// the event loop run, draws, and looks its widgets up again before checking them. Downloads finish
// outside the test's own call, so those checks poll with `wait_for`. The server thread and the
// test thread share only the map, under a mutex.
class NamedProvider : public Provider {
public:
    explicit NamedProvider(std::string id) : id_(std::move(id)) {}
    std::string_view id() const override { return id_; }
    std::vector<ResultItem> query(std::string_view, std::stop_token = {}) override { return {}; }

private:
    std::string id_;
};

// The static local runs the lambda on the first call only, so later tests reuse the same
// application. The platform variable has to be set before QApplication is constructed, and `argc`
// and `argv` are static because Qt keeps referring to them for as long as the application lives.
QApplication& app() {
    static QApplication* a = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "tovra-test";
        static char* argv[] = {name, nullptr};
        auto* q = new QApplication(argc, argv);
        engine::EngineGlobal::publish(engine::Engine(
            {std::make_shared<NamedProvider>("apps"), std::make_shared<NamedProvider>("plugins")}));
        return q;
    }();
    return *a;
}

// Handling one event can post another, hence several passes. It doesn't wait for other threads;
// use `wait_for` for those.
void pump() {
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// `extra` is pasted in as raw JSON right after the author, so it must be empty or begin with a
// comma.
std::string manifest(const std::string& id, const std::string& version, const std::string& extra = "") {
    return R"({"schemaVersion":1,"id":")" + id + R"(","name":"Notes","version":")" + version + R"(","author":"Ann")" + extra +
           R"(,"commands":[{"id":"a","title":"Find","action":{"type":"open","url":"https://example.com/{{query}}"}}]})";
}

class PluginsPage : public ::testing::Test {
protected:
    void SetUp() override {
        app();
        config::set_thread_ui_language(1);
        // Runs on the server's threads, so the map is read under the lock. The key is the whole
        // path with its leading slash, such as "/index.json".
        server_.Get(R"(/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mu_);
            auto it = content_.find(req.path);
            if (it == content_.end()) {
                res.status = 404;
                return;
            }
            res.set_content(it->second, "application/octet-stream");
        });
        // Binding before the thread starts makes the port known here, in time for the registry URL
        // below. The system picks a free port.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        setenv("TOVRA_REGISTRY_URL", ("http://127.0.0.1:" + std::to_string(port_)).c_str(), 1);
        dir_ = *providers::plugins::plugins_dir();
        std::error_code ec;
        // Everything in the plugins folder is deleted before each test, so the run needs a data
        // folder set aside for tests.
        for (auto& e : fs::directory_iterator(dir_)) fs::remove_all(e.path(), ec);
        ASSERT_TRUE(config::update([](config::Config& c) { c.plugins.clear(); }));
        write(dir_ / "notes" / "plugin.json",
              manifest("com.example.notes", "1.0.0",
                       R"(,"preferences":[{"id":"folder","type":"text","title":"Folder"}])"));
        // Has to follow the write, or the loaded set would lack "Notes".
        providers::plugins::reload();
        publish("com.example.weather", "2.0.0");
    }
    // The window goes first, while the server can still answer it. `stop` makes the listening call
    // return, which lets `join` finish; destroying a thread that is still joinable would end the
    // process.
    void TearDown() override {
        if (SettingsWindow* w = current_window()) {
            w->close();
            pump();
        }
        server_.stop();
        thread_.join();
        unsetenv("TOVRA_REGISTRY_URL");
        config::set_thread_ui_language(2);
    }
    // The hash and size are computed from the very string that is served, so the download matches
    // its index entry. Each call rewrites the index, which then lists only the latest id.
    void publish(const std::string& id, const std::string& version) {
        std::lock_guard lock(mu_);
        const std::string json = manifest(id, version);
        content_["/plugins/" + id + "/plugin.json"] = json;
        // A braced list made up only of string-keyed pairs becomes a JSON object; the extra pair
        // of braces around the plugin and the file makes each an array of one.
        nlohmann::json index = {
            {"schema", 1},
            {"plugins",
             {{{"id", id}, {"name", "Weather"}, {"version", version}, {"author", "Bo"}, {"description", "Forecasts"},
               {"files", {{{"path", "plugin.json"}, {"sha256", providers::plugins::registry::sha256_hex(json)},
                           {"size", json.size()}}}}}}}};
        content_["/index.json"] = index.dump();
    }
    SettingsWindow& open() {
        show_settings(Page::Plugins);
        pump();
        SettingsWindow* w = current_window();
        EXPECT_NE(w, nullptr);
        w->resize(840, 900);
        w->render_now();
        return *w;
    }
    // Searches all descendants and gives nullptr unless both the object name and the type match.
    template <class T>
    T* find(SettingsWindow& w, const std::string& id) {
        return w.findChild<T*>(QString::fromStdString(id));
    }
    void save_png(SettingsWindow& w, const std::string& name) {
        fs::create_directories(TOVRA_RENDER_DIR);
        // Grabs the widget inside the scroll area, so parts scrolled out of view are in the
        // picture too.
        QWidget* content = w.content_scroll()->widget();
        ASSERT_TRUE(content->grab().save(QString::fromStdString(std::string(TOVRA_RENDER_DIR) + "/settings-plugins-" + name + ".png")));
    }
    // Draws again until `done` holds (background work comes back through the event loop).
    template <class Pred>
    bool wait_for(SettingsWindow& w, Pred done) {
        return QTest::qWaitFor([&] {
            w.render_now();
            return done();
        }, 5000);
    }

    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    // Guards `content_`, which the server's threads read while a test may publish.
    std::mutex mu_;
    std::map<std::string, std::string> content_;
    fs::path dir_;
};

}  // namespace

TEST_F(PluginsPage, ToolbarRowsConsentAndPreferences) {
    SettingsWindow& w = open();
    for (const char* id : {"plugins-open-folder", "plugins-reload", "plugins-new", "plugins-center", "plugins-docs",
                           "plugins-center-load"})
        EXPECT_NE(find<QPushButton>(w, id), nullptr) << id;
    EXPECT_NE(find<QWidget>(w, "plugin-row-dev.tovra.flomo"), nullptr);
    EXPECT_NE(find<QCheckBox>(w, "plugins-builtin-apps"), nullptr);
    QCheckBox* sw = find<QCheckBox>(w, "plugin-enabled-com.example.notes");
    ASSERT_NE(sw, nullptr);
    // Off, because SetUp cleared the saved plugin settings and a user plugin needs consent first.
    EXPECT_FALSE(sw->isChecked());
    EXPECT_EQ(sw->accessibleName(), "Enable Notes");
    EXPECT_NE(find<QLabel>(w, "plugin-state-com.example.notes"), nullptr);

    // Switching on shows the consent box; the plugin stays off until allowed.
    sw->click();
    pump();
    w.render_now();
    ASSERT_NE(find<QWidget>(w, "plugin-consent-box-com.example.notes"), nullptr);
    EXPECT_FALSE(find<QCheckBox>(w, "plugin-enabled-com.example.notes")->isChecked());
    save_png(w, "consent");
    find<QPushButton>(w, "plugin-consent-com.example.notes")->click();
    pump();
    w.render_now();
    EXPECT_EQ(find<QWidget>(w, "plugin-consent-box-com.example.notes"), nullptr);
    EXPECT_TRUE(find<QCheckBox>(w, "plugin-enabled-com.example.notes")->isChecked());

    // The details' text input keeps what is typed across draws; Return stores it.
    QLineEdit* folder = find<QLineEdit>(w, "plugin-pref-com.example.notes-folder");
    ASSERT_NE(folder, nullptr);
    // The leading spaces are deliberate: the draft keeps them across a draw, but the value stored
    // on Return is trimmed to "~/Vault".
    folder->setText("  ~/Vault");
    w.render_now();
    folder = find<QLineEdit>(w, "plugin-pref-com.example.notes-folder");
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(folder->text(), "  ~/Vault");
    QTest::keyClick(folder, Qt::Key_Return);
    pump();
    EXPECT_EQ(config::current()->plugins.at("com.example.notes").prefs.at("folder"), "~/Vault");
    save_png(w, "details");
}

TEST_F(PluginsPage, BrowseInstallAndLinkOffer) {
    // A link opens the page and only shows the listing.
    route_plugin_install("com.example.weather");
    pump();
    ASSERT_NE(current_window(), nullptr);
    SettingsWindow& w = *current_window();
    EXPECT_EQ(w.page(), Page::Plugins);
    w.resize(840, 900);
    EXPECT_EQ(w.plugins_pane->offered, "com.example.weather");
    // The install button exists only once the index has been fetched and drawn, so this polls. The
    // check after it shows that the link alone put nothing on disk.
    ASSERT_TRUE(wait_for(w, [&] { return find<QPushButton>(w, "plugin-center-install-com.example.weather") != nullptr; }));
    EXPECT_FALSE(fs::exists(dir_ / "com.example.weather"));
    pump();
    EXPECT_FALSE(w.plugins_pane->scroll_to_offered);  // the row was brought into sight
    QPushButton* install = find<QPushButton>(w, "plugin-center-install-com.example.weather");
    EXPECT_EQ(install->text(), "Install");
    EXPECT_TRUE(install->isEnabled());
    save_png(w, "center");

    install->click();
    pump();
    // `installing` stays set until the job's result is back on the event loop, so the status and
    // files are checked only after it clears.
    ASSERT_TRUE(wait_for(w, [&] { return !w.plugins_pane->installing; }));
    EXPECT_EQ(w.plugins_pane->status.text, "Installed com.example.weather 2.0.0. Review its permissions to turn it on.");
    EXPECT_TRUE(fs::exists(dir_ / "com.example.weather" / "plugin.json"));
    w.render_now();
    EXPECT_NE(find<QWidget>(w, "plugin-consent-box-com.example.weather"), nullptr);
    QPushButton* done = find<QPushButton>(w, "plugin-center-install-com.example.weather");
    ASSERT_NE(done, nullptr);
    EXPECT_EQ(done->text(), "Installed");
    EXPECT_FALSE(done->isEnabled());
    save_png(w, "installed");
}
