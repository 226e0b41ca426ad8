// Settings › Plugins without a display: the pane's state and actions with
// fake ports (manual executors, a recording registry, an in-memory keychain,
// fake text inputs) over a real data folder and the real plugin loader.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "config/data_dir.hpp"
#include "config/store.hpp"
#include "mcp/ipc.hpp"
#include "providers/plugins/plugins.hpp"
#include "settings/plugins_pane/pane.hpp"
#include "util/lang.hpp"

using namespace tovra;
using namespace tovra::settings::plugins_pane;
namespace fs = std::filesystem;

namespace {

// Checks the pane's decisions through plain models and strings, with no widgets. `make` builds a
// pane whose ports record their calls in the fixture or answer from its fields, so a test sets a
// field, calls an action and reads the status, the selection or a row model. Loading and
// installing run on `bg_` and hand their result to `fg_`, so a test runs `bg_` and then `fg_` to
// complete one, and can look at the state in between. The plugins folder, config store and loader
// are shared by the tests, so SetUp resets them; plugin files written later count only after a
// reload.
void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// Reads the saved file itself rather than the config in memory, so two calls compared before and
// after an action show whether the file's contents changed. A file that can't be opened reads as
// an empty string.
std::string config_text() {
    std::ifstream in(*config::data_dir() / "config.json");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A test types by assigning `t`. No event is fired by that, so the test then calls
// `save_pref_input` with the event it wants.
class FakeInput final : public TextInput {
public:
    std::string t, ph;
    std::string text() const override { return t; }
    void set_text(const std::string& v) override { t = v; }
    std::string placeholder() const override { return ph; }
    void set_placeholder(const std::string& v) override { ph = v; }
};

// `extra` is pasted in after the author and must be empty or begin with a comma; `action` must be
// a complete JSON object. The default action opens an https page, which is where the "Open web
// pages in your browser" permission in the tests comes from.
std::string manifest(const std::string& id, const std::string& extra = "",
                     const std::string& action = R"({"type":"open","url":"https://example.com/{{query}}"})") {
    return R"({"schemaVersion":1,"id":")" + id + R"(","name":{"en":"Notes","zh-Hans":"笔记"},"version":"1.2.0","author":"Ann")" +
           extra + R"(,"commands":[{"id":"a","title":"Find","keywords":["nf"],"action":)" + action + "}]}";
}

// Begins with a comma so it can be passed as `extra`. "folder" and "token" are edited as text,
// "mode" has a default while "odd" has none, and the checkbox default is the string "true", not a
// JSON boolean.
const std::string PREFS = R"(,"homepage":"https://example.com/notes","preferences":[)"
                          R"({"id":"folder","type":"text","title":"Folder","required":true,"placeholder":"~/Notes"},)"
                          R"({"id":"token","type":"secret","title":"Token","description":"API token"},)"
                          R"({"id":"mode","type":"select","title":"Mode","default":"b","options":[{"title":"A","value":"a"},{"title":"B","value":"b"}]},)"
                          R"({"id":"odd","type":"select","title":"Odd","options":[{"title":"A","value":"a"}]},)"
                          R"({"id":"fast","type":"checkbox","title":"Fast","default":"true"}])";

class Pane : public ::testing::Test {
protected:
    void SetUp() override {
        // The expected texts below are English, which this setting selects; 0 selects Chinese in
        // the center test.
        config::set_thread_ui_language(1);
        dir_ = *providers::plugins::plugins_dir();
        std::error_code ec;
        for (auto& e : fs::directory_iterator(dir_)) fs::remove_all(e.path(), ec);
        ASSERT_TRUE(config::update([](config::Config& c) {
            c.plugins.clear();
            c.extensions.clear();
        }));
        (void)mcp::ipc::PENDING_PLUGIN_SELECTION.take();
        // Comes after the folder is emptied, so plugins loaded by an earlier test drop out of the
        // loaded set.
        providers::plugins::reload();
    }
    void TearDown() override { config::set_thread_ui_language(2); }

    // The ports capture the fixture, not copies of its fields, so a test can change a result or an
    // error flag after the pane exists and the next call sees it. Panes made in one test share the
    // executors, counters and recorded calls.
    std::unique_ptr<PluginsPane> make() {
        Ports p;
        p.foreground = &fg_;
        p.background = &bg_;
        p.fetch_index = [this]() -> Result<registry::Index> {
            ++fetches_;
            if (fetch_error_) return fail(Error("HTTP 500").context("Couldn't download http://127.0.0.1/index.json"));
            return index_;
        };
        // Records the id and returns whatever result the test prepared. It writes no files, so an
        // "installed" plugin isn't on disk unless the test put it there.
        p.install = [this](const std::string& id) -> Result<registry::PluginInstallOutcome> {
            installs_.push_back(id);
            return install_result_;
        };
        p.open = [this](const std::string& t) -> Status {
            opened_.push_back(t);
            if (open_error_) return fail("Couldn't open " + t + ": no handler");
            return {};
        };
        p.reveal = [this](const std::string& t) -> Status {
            revealed_.push_back(t);
            return {};
        };
        // Writes a real manifest, so a reload can find the new plugin under the id the pane chose.
        p.scaffold = [this](const fs::path& folder, std::string_view id) -> Status {
            scaffolded_.push_back(folder);
            write(folder / "plugin.json", manifest(std::string(id)));
            return {};
        };
        // A secret that isn't there is a success holding an empty optional, which keeps "nothing
        // saved" apart from a keyring failure.
        p.get_secret = [this](const std::string& plugin, const std::string& pref) -> Result<std::optional<std::string>> {
            auto it = keychain_.find(plugin + "/" + pref);
            if (it == keychain_.end()) return std::optional<std::string>();
            return std::optional<std::string>(it->second);
        };
        // An empty value erases the entry, which is how clearing a secret reaches the keychain.
        // The error check comes first, so a failing write changes nothing.
        p.set_secret = [this](const std::string& plugin, const std::string& pref, const std::string& value) -> Status {
            if (keychain_error_) return fail("Test mode (TOVRA_DATA_DIR + TOVRA_DRY_RUN=1) never writes to the keyring");
            if (value.empty()) keychain_.erase(plugin + "/" + pref);
            else keychain_[plugin + "/" + pref] = value;
            return {};
        };
        p.make_input = [this](const std::string& placeholder, const std::string& initial, bool,
                              std::function<void(config::TextFieldEvent)> on_event) {
            auto in = std::make_shared<FakeInput>();
            in->t = initial;
            in->ph = placeholder;
            events_.push_back(std::move(on_event));
            return in;
        };
        p.provider_ids = [] { return std::vector<std::string>{"apps", "plugins"}; };
        auto pane = std::make_unique<PluginsPane>(std::move(p));
        pane->on_redraw = [this] { ++redraws_; };
        return pane;
    }
    // The id must be in the loaded set, as the lookup result is dereferenced unchecked. Tests call
    // it afresh for each step instead of holding on to one plugin.
    LoadedPlugin plugin(const std::string& id) { return *providers::plugins::find_plugin(id); }
    // The cast holds because the `make_input` port creates only FakeInput objects. The preference
    // must have a text input in the selected plugin's details.
    FakeInput& input(PluginsPane& pane, const std::string& pref) {
        return *static_cast<FakeInput*>(pane.find_input(pref)->input.get());
    }
    // Leaves the permissions and description unset; a test that needs them fills them in on the
    // entry.
    registry::Listing listing(const std::string& id, const std::string& version) {
        registry::Listing l;
        l.id = id;
        l.name = registry::Text(std::string("Listed ") + id);
        l.version = version;
        l.author = "Ann";
        return l;
    }

    fs::path dir_;
    // These run nothing until `run_until_idle` is called, so the order of background and
    // foreground work is entirely up to the test.
    util::ManualExecutor fg_, bg_;
    int fetches_ = 0, redraws_ = 0;
    bool fetch_error_ = false, open_error_ = false, keychain_error_ = false;
    registry::Index index_;
    Result<registry::PluginInstallOutcome> install_result_ = registry::PluginInstallOutcome{};
    std::vector<std::string> installs_, opened_, revealed_;
    std::vector<fs::path> scaffolded_;
    // Keyed by plugin id and preference id joined with a slash, such as "com.example.notes/token".
    std::map<std::string, std::string> keychain_;
    std::vector<std::function<void(config::TextFieldEvent)>> events_;
};

}  // namespace

TEST_F(Pane, RowsShowStateBadgeAndConsentBox) {
    write(dir_ / "notes" / "plugin.json", manifest("com.example.notes"));
    write(dir_ / "broken" / "plugin.json", R"({"schemaVersion":1,"id":"Bad"})");
    providers::plugins::reload();
    auto pane = make();
    const auto cfg = config::current();

    RowModel notes = plugin_row(*pane, plugin("com.example.notes"), cfg->plugins);
    EXPECT_EQ(notes.title, "Notes");
    EXPECT_EQ(notes.subtitle, "v1.2.0 · Ann · User plugin");
    EXPECT_EQ(notes.state->text, "disabled");
    EXPECT_FALSE(notes.state->error);
    EXPECT_TRUE(notes.has_switch);
    EXPECT_FALSE(notes.checked);
    EXPECT_EQ(notes.switch_label, "Enable Notes");
    EXPECT_EQ(notes.icon, Icon::symbol("puzzle", Tint::Gray));

    // The manifest is rejected, so the plugin is known by its folder name, "broken", and not by
    // the "Bad" inside the file.
    RowModel broken = plugin_row(*pane, plugin("broken"), cfg->plugins);
    EXPECT_EQ(broken.title, "broken");
    EXPECT_EQ(broken.icon, Icon::symbol("triangle-alert", Tint::Red));
    EXPECT_TRUE(broken.subtitle.starts_with("User plugin · ")) << broken.subtitle;
    EXPECT_EQ(broken.state->text, "error");
    // A plugin that failed to load can't be turned on, so its row offers no switch.
    EXPECT_FALSE(broken.has_switch);

    RowModel bundled = plugin_row(*pane, plugin("dev.tovra.flomo"), cfg->plugins);
    EXPECT_TRUE(bundled.subtitle.ends_with(" · Bundled")) << bundled.subtitle;
    // Checked although the config has no entry for it: this bundled plugin is on by default, and
    // an enabled plugin shows no state badge.
    EXPECT_TRUE(bundled.checked);
    EXPECT_FALSE(bundled.state);

    // Switching a user plugin on opens its consent box and saves nothing.
    const std::string before = config_text();
    pane->switch_plugin(plugin("com.example.notes"), true);
    EXPECT_EQ(pane->consent_pending(), "com.example.notes");
    EXPECT_EQ(pane->selected(), "com.example.notes");
    // The saved file is unchanged, so the pending consent lives only in the pane until it is
    // allowed.
    EXPECT_EQ(config_text(), before);
    RowModel asking = plugin_row(*pane, plugin("com.example.notes"), config::current()->plugins);
    EXPECT_EQ(asking.consent, std::vector<std::string>{"• Open web pages in your browser"});
    EXPECT_TRUE(asking.expanded);
    pane->allow_consent(plugin("com.example.notes"));
    EXPECT_FALSE(pane->consent_pending());
    EXPECT_TRUE(plugin_row(*pane, plugin("com.example.notes"), config::current()->plugins).checked);

    // Off, then on again with the box open: the second switch turns it on.
    pane->switch_plugin(plugin("com.example.notes"), false);
    EXPECT_EQ(plugin_row(*pane, plugin("com.example.notes"), config::current()->plugins).state->text, "disabled");
    pane->switch_plugin(plugin("com.example.notes"), true);
    pane->switch_plugin(plugin("com.example.notes"), true);
    EXPECT_TRUE(plugin_row(*pane, plugin("com.example.notes"), config::current()->plugins).checked);

    // Permissions that changed since the consent.
    ASSERT_TRUE(config::update([](config::Config& c) { c.plugins["com.example.notes"].consent = {"exec"}; }));
    // The saved consent now says "exec", while the manifest asks to open https pages. The mismatch
    // makes the plugin count as off, although it was switched on just before and nobody switched
    // it off.
    RowModel review = plugin_row(*pane, plugin("com.example.notes"), config::current()->plugins);
    EXPECT_EQ(review.state->text, "needs permission review");
    EXPECT_TRUE(review.state->error);
    EXPECT_FALSE(review.checked);

    // A bundled plugin switches at once, without a box.
    pane->switch_plugin(plugin("dev.tovra.flomo"), false);
    EXPECT_FALSE(pane->consent_pending());
    // The off state has to be written out as false, because having no entry means on for this
    // plugin.
    EXPECT_EQ(config::current()->plugins.at("dev.tovra.flomo").enabled, false);

    // Nothing is pending at this point, so this also covers cancelling without an open box. The
    // later cancel closes a box that is really open.
    pane->cancel_consent();
    pane->switch_plugin(plugin("com.example.notes"), false);
    pane->switch_plugin(plugin("com.example.notes"), true);
    pane->cancel_consent();
    EXPECT_FALSE(pane->consent_pending());
    EXPECT_FALSE(plugin_row(*pane, plugin("com.example.notes"), config::current()->plugins).consent);
}

TEST_F(Pane, ReloadCountsAndTemplatesFindAFreeName) {
    for (int i = 0; i < 6; ++i) write(dir_ / ("p" + std::to_string(i)) / "plugin.json", manifest("com.example.p" + std::to_string(i)));
    write(dir_ / "broken" / "plugin.json", "{");
    auto pane = make();
    pane->reload();
    // Six valid plugins and the broken one make 7; the other 3 are bundled, so the number changes
    // when the bundled set does. A plugin with errors is part of the total as well.
    EXPECT_EQ(pane->status, (PaneStatus{PaneStatus::Kind::Ok, "Reloaded 10 plugins, 1 with errors"}));

    // An empty folder is enough to take the name, even without a manifest, so the template goes to
    // the one ending in "-2".
    fs::create_directories(dir_ / "com.example.my-plugin");
    pane->new_plugin();
    ASSERT_EQ(scaffolded_.size(), 1u);
    EXPECT_EQ(scaffolded_[0], dir_ / "com.example.my-plugin-2");
    EXPECT_EQ(revealed_, std::vector<std::string>{(dir_ / "com.example.my-plugin-2" / "plugin.json").string()});
    EXPECT_EQ(pane->selected(), "com.example.my-plugin-2");
    EXPECT_EQ(pane->status.text, "Created a template plugin in " + config::tilde_path(dir_ / "com.example.my-plugin-2") +
                                     ". Edit plugin.json, then turn it on here.");
    // With the plain name and "-2" already taken, this fills every suffix up to 999. The search
    // then gives up with an error instead of trying 1000, and the scaffold count stays at 1.
    for (int n = 3; n <= 999; ++n) fs::create_directories(dir_ / ("com.example.my-plugin-" + std::to_string(n)));
    pane->new_plugin();
    EXPECT_EQ(scaffolded_.size(), 1u);
    EXPECT_EQ(pane->status, (PaneStatus{PaneStatus::Kind::Error, "Too many example plugins in " + dir_.string() + "; remove some first"}));

    // Opening things: failures land in the status line, successes leave it.
    pane->open_developer_docs();
    EXPECT_EQ(opened_.back(), std::string(DOCS_EN));
    // Read by the `open` port at the time of the call, so just the opening that follows fails.
    open_error_ = true;
    pane->open_center_page();
    EXPECT_EQ(pane->status.text, std::string("Couldn't open ") + std::string(CENTER_PAGE) + ": no handler");
    EXPECT_EQ(pane->status.kind, PaneStatus::Kind::Error);
}

TEST_F(Pane, CenterLoadsOnceFailsWithRetryAndShowsEveryStatus) {
    auto pane = make();
    CenterSection start = center_section(*pane, {}, *providers::plugins::plugin_set());
    EXPECT_EQ(start.message->button, "Browse Plugin Center");
    pane->load_center();
    // The second call arrives while the first load is still waiting on `bg_`, and it starts
    // nothing: the fetch count below is 1.
    pane->load_center();
    EXPECT_EQ(center_section(*pane, {}, {}).message->text, "Loading the plugin center…");
    bg_.run_until_idle();
    fg_.run_until_idle();
    EXPECT_EQ(fetches_, 1);
    // An index that loads but is empty gets its own message, with no error.
    EXPECT_EQ(center_section(*pane, {}, {}).message->text, "The plugin center has no plugins yet");

    fetch_error_ = true;
    // A finished load doesn't block a new one, so this fetches again and replaces the earlier
    // result with the failure.
    pane->load_center();
    bg_.run_until_idle();
    fg_.run_until_idle();
    CenterSection failed = center_section(*pane, {}, {});
    // The text runs from the outermost context to the root cause: the pane's own words, then the
    // download context, then "HTTP 500".
    EXPECT_EQ(failed.message->text, "Couldn't load the plugin center: Couldn't download http://127.0.0.1/index.json: HTTP 500");
    EXPECT_TRUE(failed.message->error);
    EXPECT_EQ(failed.message->button, "Retry");

    // Every status of a listing, as button and version line.
    write(dir_ / "mine" / "plugin.json", manifest("com.example.mine"));
    // This manifest says 1.2.0 while the install record below says 1.0.0. The version line shows
    // 1.0.0, so the record is what counts as the installed version.
    write(dir_ / "com.example.old" / "plugin.json", manifest("com.example.old"));
    providers::plugins::reload();
    ASSERT_TRUE(config::update([](config::Config& c) {
        c.plugins["com.example.old"].installed = config::RegistryInstall{"https://r/", "1.0.0"};
        c.plugins["com.example.same"].installed = config::RegistryInstall{"https://r/", "3.0.0"};
    }));
    // The checks below go by position, so this order matters: bundled, new, same, old, mine. The
    // rows come out in index order.
    index_.plugins = {listing("dev.tovra.flomo", "2.0.0"), listing("com.example.new", "1.0.0"),
                      listing("com.example.same", "3.0.0"), listing("com.example.old", "1.5.0"),
                      listing("com.example.mine", "1.0.0")};
    // Entry 1 carries only raw permission names, which are shown as they are. Entry 2 carries
    // texts by language, which are joined with "; ".
    index_.plugins[1].permissions = {"exec"};
    index_.plugins[2].permissions_text = {{"en", {"Runs scripts", "Reads the clipboard"}}, {"zh-Hans", {"运行脚本"}}};
    index_.plugins[2].description = registry::Text(std::string("Same as ever"));
    fetch_error_ = false;
    pane->load_center();
    bg_.run_until_idle();
    fg_.run_until_idle();
    CenterSection s = center_section(*pane, config::current()->plugins, *providers::plugins::plugin_set());
    ASSERT_EQ(s.rows.size(), 5u);
    auto buttons = [&](const CenterSection& sec) {
        std::vector<std::pair<std::string, bool>> out;
        for (const auto& r : sec.rows) out.emplace_back(r.button, r.disabled);
        return out;
    };
    // "new" has neither folder nor record, so it can be installed. "same" has a record of 3.0.0
    // equal to the listing, and reads as installed even without a folder. "old" goes from 1.0.0 to
    // 1.5.0, so it offers an update. "mine" has a folder but no record, so it counts as the user's
    // own copy and its button is disabled.
    EXPECT_EQ(buttons(s), (std::vector<std::pair<std::string, bool>>{
                              {"Bundled", true}, {"Install", false}, {"Installed", true}, {"Update to 1.5.0", false},
                              {"Local copy exists", true}}));
    EXPECT_EQ(s.rows[3].version_line, "v1.5.0 · Ann (installed: 1.0.0)");
    EXPECT_EQ(s.rows[0].permissions, "Permissions: No extra permissions");
    EXPECT_EQ(s.rows[1].permissions, "Permissions: exec");
    EXPECT_EQ(s.rows[2].permissions, "Permissions: Runs scripts; Reads the clipboard");
    EXPECT_EQ(s.rows[2].description, "Same as ever");
    // The installed plugin's row also learns of the update, from the loaded index and the install
    // record together.
    EXPECT_TRUE(plugin_row(*pane, plugin("com.example.old"), config::current()->plugins).update_available);
    // The models take their texts from the language in force when they are built, so the same
    // loaded index gives Chinese without another fetch. English is restored afterwards for the
    // remaining checks.
    config::set_thread_ui_language(0);
    CenterSection zh = center_section(*pane, config::current()->plugins, *providers::plugins::plugin_set());
    EXPECT_EQ(zh.rows[2].permissions, "权限：运行脚本");
    EXPECT_EQ(zh.rows[3].version_line, "v1.5.0 · Ann（已装 1.0.0）");
    config::set_thread_ui_language(1);

    // While one installs, its button says so and every other install waits.
    install_result_ = registry::PluginInstallOutcome{"com.example.new", "1.0.0", dir_ / "com.example.new", std::nullopt, false};
    // The status and the busy state are set at once, before `bg_` has run anything, which is what
    // the checks that follow look at.
    pane->install_from_center("com.example.new");
    EXPECT_EQ(pane->status.text, "Installing com.example.new from the plugin center…");
    CenterSection busy = center_section(*pane, config::current()->plugins, *providers::plugins::plugin_set());
    EXPECT_EQ(buttons(busy)[1], (std::pair<std::string, bool>{"Installing…", true}));
    EXPECT_EQ(buttons(busy)[3], (std::pair<std::string, bool>{"Update to 1.5.0", true}));
    // Both calls come while the first install is under way. The install is dropped rather than
    // queued, and the offer starts none either: `installs_` ends up holding the first id alone.
    pane->install_from_center("com.example.old");
    pane->offer_from_center("com.example.old");
    bg_.run_until_idle();
    fg_.run_until_idle();
    EXPECT_EQ(installs_, std::vector<std::string>{"com.example.new"});
    EXPECT_EQ(pane->status.text, "Installed com.example.new 1.0.0. Review its permissions to turn it on.");
    EXPECT_EQ(pane->selected(), "com.example.new");
    // The freshly installed plugin has no consent yet, so the pane selects it and opens its
    // consent box straight away.
    EXPECT_EQ(pane->consent_pending(), "com.example.new");
    EXPECT_FALSE(pane->installing);
}

TEST_F(Pane, InstallResultsLinksAndAClosedWindow) {
    write(dir_ / "com.example.notes" / "plugin.json", manifest("com.example.notes"));
    providers::plugins::reload();
    auto pane = make();
    // A bundled id: selected and explained, nothing installed.
    pane->install_from_center("dev.tovra.quicklinks");
    EXPECT_EQ(pane->selected(), "dev.tovra.quicklinks");
    EXPECT_EQ(pane->status.text,
              "dev.tovra.quicklinks comes bundled with Tovra, so there's nothing to install: turn it on in Settings › Plugins");
    pane->offer_from_center("dev.tovra.flomo");
    EXPECT_EQ(pane->selected(), "dev.tovra.flomo");
    // Runs whatever might have been queued, so the empty list proves that neither call reached the
    // install port. The bundled offer didn't load the center either, as the fetch count is still
    // just 1 after the next offer.
    bg_.run_until_idle();
    EXPECT_TRUE(installs_.empty());

    // A link offers the listing and loads the center; only a click installs.
    index_.plugins = {listing("com.example.notes", "1.3.0")};
    pane->offer_from_center("com.example.notes");
    EXPECT_EQ(pane->offered, "com.example.notes");
    bg_.run_until_idle();
    fg_.run_until_idle();
    EXPECT_EQ(fetches_, 1);
    EXPECT_TRUE(installs_.empty());
    // The offer outlives the load when the id is listed, so its row can still be marked.
    EXPECT_EQ(pane->offered, "com.example.notes");
    // A link to an id the center doesn't list says so: at once when the
    // center is loaded, else once it is.
    pane->offer_from_center("com.example.nope");
    EXPECT_EQ(pane->status, (PaneStatus{PaneStatus::Kind::Error, "com.example.nope isn't in the plugin center"}));
    // The failed offer also replaces the earlier one for "com.example.notes"; nothing stays
    // marked.
    EXPECT_FALSE(pane->offered);
    {
        // A second pane whose center hasn't loaded, so the id can't be judged yet: the offer
        // stands until the index arrives, and only then turns into the error.
        auto fresh = make();
        fresh->offer_from_center("com.example.gone");
        EXPECT_EQ(fresh->offered, "com.example.gone");
        bg_.run_until_idle();
        fg_.run_until_idle();
        EXPECT_EQ(fresh->status, (PaneStatus{PaneStatus::Kind::Error, "com.example.gone isn't in the plugin center"}));
        EXPECT_FALSE(fresh->offered);
    }
    pane->offer_from_center("com.example.notes");
    pane->load_center();
    bg_.run_until_idle();
    fg_.run_until_idle();
    ASSERT_TRUE(config::update([](config::Config& c) {
        c.plugins["com.example.notes"].installed = config::RegistryInstall{"https://r/", "1.2.0"};
        c.plugins["com.example.notes"].enabled = true;
        c.plugins["com.example.notes"].consent = {"open:https"};
    }));
    auto rows = center_section(*pane, config::current()->plugins, *providers::plugins::plugin_set()).rows;
    ASSERT_EQ(rows.size(), 1u);
    // The mark comes from the pane's `offered` id, which was set again above because the failed
    // offer had cleared it.
    EXPECT_TRUE(rows[0].offered);

    // An update of an enabled plugin: no consent box.
    install_result_ = registry::PluginInstallOutcome{"com.example.notes", "1.3.0", dir_ / "com.example.notes", "1.2.0", false};
    // Read before the install starts, because the check below expects a consent box exactly when
    // the plugin wasn't enabled at this moment.
    const auto state = providers::plugins::plugin_state(plugin("com.example.notes"), config::current()->plugins);
    pane->install_from_center("com.example.notes");
    // Starting the install uses up the offer at once, without waiting for the result.
    EXPECT_FALSE(pane->offered);
    bg_.run_until_idle();
    fg_.run_until_idle();
    // The outcome carries a previous version, 1.2.0, so the text says "Updated" and shows both
    // versions. With no previous version, as in the center test, it says "Installed".
    EXPECT_EQ(pane->status.text, "Updated com.example.notes: 1.2.0 → 1.3.0");
    EXPECT_EQ(pane->selected(), "com.example.notes");
    EXPECT_EQ(pane->consent_pending().has_value(), state != PluginState::Enabled);

    // The final true marks the plugin as already current, which gives the "up to date" text in
    // place of a version change.
    install_result_ = registry::PluginInstallOutcome{"com.example.notes", "1.3.0", dir_ / "com.example.notes", "1.3.0", true};
    pane->install_from_center("com.example.notes");
    bg_.run_until_idle();
    fg_.run_until_idle();
    EXPECT_EQ(pane->status.text, "com.example.notes is already up to date");
    install_result_ = fail(Error("com.example.notes isn't in the plugin center (https://r/)"));
    pane->install_from_center("com.example.notes");
    bg_.run_until_idle();
    fg_.run_until_idle();
    // An install error is shown word for word, without a prefix like the one a failed center load
    // gets.
    EXPECT_EQ(pane->status, (PaneStatus{PaneStatus::Kind::Error, "com.example.notes isn't in the plugin center (https://r/)"}));

    // The window closes before the job ends: the result is dropped.
    pane->install_from_center("com.example.notes");
    // The job has ended and its result waits on `fg_` when the pane is destroyed. Running `fg_`
    // afterwards executes that leftover task, which must notice that the pane is gone and not
    // touch it.
    bg_.run_until_idle();
    pane.reset();
    EXPECT_NO_FATAL_FAILURE(fg_.run_until_idle());
}

TEST_F(Pane, AgentSelectionAndVanishedPlugins) {
    write(dir_ / "notes" / "plugin.json", manifest("com.example.notes"));
    auto pane = make();
    mcp::ipc::open_plugin_in_launcher("com.example.notes", nullptr);  // reloads, leaves the id
    // Takes the id left for the pane and selects that plugin. The id is used up by this, so a
    // later draw doesn't select it again.
    pane->before_render();
    EXPECT_EQ(pane->selected(), "com.example.notes");
    EXPECT_FALSE(mcp::ipc::PENDING_PLUGIN_SELECTION.take());
    fs::remove_all(dir_ / "notes");
    pane->reload();
    pane->before_render();
    // The selected plugin's folder is gone, so after the reload and the next `before_render` the
    // selection is empty rather than naming a plugin that no longer exists.
    EXPECT_FALSE(pane->selected());
    pane->row_clicked("dev.tovra.flomo");
    EXPECT_EQ(pane->selected(), "dev.tovra.flomo");
    // A second click on the selected row closes it again.
    pane->row_clicked("dev.tovra.flomo");
    EXPECT_FALSE(pane->selected());
}

TEST_F(Pane, DetailsAndPreferenceControls) {
    write(dir_ / "notes" / "plugin.json", manifest("com.example.notes", PREFS));
    write(dir_ / "broken" / "plugin.json", R"({"schemaVersion":1,"id":"Bad"})");
    providers::plugins::reload();
    // Filled before the plugin is selected, because that is when the inputs are built and the
    // token's placeholder is chosen.
    keychain_["com.example.notes/token"] = "s3cret";
    auto pane = make();
    pane->select_plugin("com.example.notes");
    // Only "folder" and "token" need a text input; the two selects and the checkbox work without
    // one.
    ASSERT_EQ(pane->pref_inputs.size(), 2u);
    EXPECT_EQ(input(*pane, "folder").ph, "~/Notes");
    EXPECT_EQ(input(*pane, "token").ph, "Saved in the keyring (type to replace)");
    // The saved secret is never put into the field. The placeholder alone tells that there is one.
    EXPECT_EQ(input(*pane, "token").t, "");

    DetailsModel d = plugin_details(*pane, plugin("com.example.notes"), config::current()->plugins);
    EXPECT_EQ(d.homepage, "https://example.com/notes");
    EXPECT_EQ(d.commands, std::vector<std::string>{"Find · nf"});
    EXPECT_EQ(d.permissions, std::vector<std::string>{"• Open web pages in your browser"});
    EXPECT_TRUE(d.has_prefs);
    ASSERT_EQ(d.prefs.size(), 5u);
    // The star marks a required preference.
    EXPECT_EQ(d.prefs[0].title, "Folder *");
    EXPECT_TRUE(d.prefs[1].show_clear);
    EXPECT_EQ(d.prefs[1].description, "API token");
    // The default is the value "b", and the label shows that option's title, "B". "odd" has no
    // default, so its label is "Not set".
    EXPECT_EQ(d.prefs[2].select_label, "B");
    EXPECT_TRUE(d.prefs[2].options[1].ticked);
    EXPECT_EQ(d.prefs[3].select_label, "Not set");
    EXPECT_TRUE(d.prefs[4].checked);

    // Text: Return stores the trimmed text once; emptying removes the key.
    auto commit = [&](const std::string& pref, const std::string& text) {
        input(*pane, pref).t = text;
        pane->save_pref_input("com.example.notes", pref, pref == "token", config::TextFieldEvent::Return);
    };
    input(*pane, "folder").t = "  ~/Vault ";
    // A change event stores nothing, so the config doesn't even get an entry for the plugin.
    // Saving waits for Return.
    pane->save_pref_input("com.example.notes", "folder", false, config::TextFieldEvent::Changed);
    EXPECT_FALSE(config::current()->plugins.contains("com.example.notes"));
    commit("folder", "  ~/Vault ");
    EXPECT_EQ(config::current()->plugins.at("com.example.notes").prefs.at("folder"), "~/Vault");
    const std::string stored = config_text();
    // Equal to the stored value after trimming, so the saved file stays the same.
    commit("folder", "~/Vault");
    EXPECT_EQ(config_text(), stored);
    commit("folder", "");
    // Emptying the field drops the key instead of storing an empty string; the plugin's own entry
    // remains.
    EXPECT_FALSE(config::current()->plugins.at("com.example.notes").prefs.contains("folder"));

    // Secret: only the keychain sees it.
    const std::string before = config_text();
    pane->status = {};
    // Blank text counts as nothing typed, so no status appears. Removing a secret takes
    // `clear_secret`.
    commit("token", "   ");
    EXPECT_EQ(pane->status.kind, PaneStatus::Kind::None);
    commit("token", "new-value");
    EXPECT_EQ(keychain_.at("com.example.notes/token"), "new-value");
    EXPECT_EQ(pane->status.text, "Saved to the keyring");
    // The field is emptied once the keychain has the value, so the secret doesn't stay on screen.
    EXPECT_EQ(input(*pane, "token").t, "");
    EXPECT_EQ(config_text(), before);
    EXPECT_EQ(config_text().find("new-value"), std::string::npos);
    pane->clear_secret("com.example.notes", "token");
    EXPECT_FALSE(keychain_.contains("com.example.notes/token"));
    EXPECT_EQ(pane->status.text, "Removed from the keyring");
    EXPECT_EQ(input(*pane, "token").ph, "Not set");
    EXPECT_FALSE(pane->find_input("token")->saved_in_keychain);
    keychain_error_ = true;
    commit("token", "again");
    EXPECT_EQ(pane->status, (PaneStatus{PaneStatus::Kind::Error, "Test mode (TOVRA_DATA_DIR + TOVRA_DRY_RUN=1) never writes to the keyring"}));
    // After a failed save the typed text is left in place, so it isn't lost and can be tried
    // again.
    EXPECT_EQ(input(*pane, "token").t, "again");

    // Select and checkbox.
    pane->choose_select_option("com.example.notes", "mode", "a");
    // The flag is stored as the string "false", the same form the manifest uses for its default.
    pane->set_pref_flag("com.example.notes", "fast", false);
    const auto& prefs = config::current()->plugins.at("com.example.notes").prefs;
    EXPECT_EQ(prefs.at("mode"), "a");
    EXPECT_EQ(prefs.at("fast"), "false");
    DetailsModel after = plugin_details(*pane, plugin("com.example.notes"), config::current()->plugins);
    EXPECT_EQ(after.prefs[2].select_label, "A");
    EXPECT_FALSE(after.prefs[4].checked);

    // The same plugin stays selected: the inputs survive; another one replaces them.
    auto* kept = pane->find_input("folder")->input.get();
    pane->before_render();
    EXPECT_EQ(pane->find_input("folder")->input.get(), kept);
    pane->select_plugin("broken");
    // Inputs belong to the selected plugin, and the broken one has no preferences, so the earlier
    // inputs go and none replace them.
    EXPECT_TRUE(pane->pref_inputs.empty());
    DetailsModel broken = plugin_details(*pane, plugin("broken"), config::current()->plugins);
    // The details of a plugin that failed to load still work: they list its problems and leave
    // commands and preferences empty.
    EXPECT_TRUE(broken.failed);
    EXPECT_FALSE(broken.problems.empty());
    EXPECT_TRUE(broken.commands.empty());
    EXPECT_FALSE(broken.has_prefs);
}
