// The settings widgets' rules: dividers, warning icons, disabled icon
// buttons, dropdown order and handlers, the status line, saved secrets.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>

#include "settings/widgets.hpp"
#include "util/lang.hpp"

using namespace tovra;
using namespace tovra::settings::widgets;

namespace {
// Qt allows one QApplication per process, so it is made on first use and kept. The platform
// variable must be set before the constructor reads it, and argc and argv are static because Qt
// keeps referring to them.
QApplication& app() {
    static QApplication* a = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "tovra-test";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    return *a;
}
}  // namespace

TEST(SettingsWidgets, SectionsWarningsButtonsAndDropdowns) {
    app();
    const theme::Palette pal = theme::palette(false);
    std::unique_ptr<QWidget> one(section({new QLabel("a")}, pal));
    // Dividers go between rows: one row has none, three rows have two.
    EXPECT_EQ(one->findChildren<QWidget*>("divider").size(), 0);
    std::unique_ptr<QWidget> three(section({new QLabel("a"), new QLabel("b"), new QLabel("c")}, pal));
    EXPECT_EQ(three->findChildren<QWidget*>("divider").size(), 2);
    std::unique_ptr<QWidget> plain(warning_row({false, "text"}, pal));
    EXPECT_FALSE(plain->findChild<QLabel*>("warning-icon"));
    std::unique_ptr<QWidget> with_icon(warning_row({true, "text"}, pal));
    EXPECT_TRUE(with_icon->findChild<QLabel*>("warning-icon"));
    std::unique_ptr<QPushButton> off(icon_button("script-dir", "remove", "minus", false, pal));
    // The object name joins the first two arguments with a dash.
    EXPECT_EQ(off->objectName().toStdString(), "script-dir-remove");
    EXPECT_FALSE(off->isEnabled());
    EXPECT_EQ(off->cursor().shape(), Qt::ArrowCursor);
    std::unique_ptr<QWidget> tile(icon_tile("puzzle", Tint::Blue, 20));
    EXPECT_EQ(tile->size(), QSize(20, 20));
    // Declared before the button, because the handlers hold a reference to it.
    std::vector<int> ran;
    // Each option is its label, whether it is ticked, and its handler; "B" is also the text on the
    // button.
    std::unique_ptr<QPushButton> d(dropdown_menu("pick", "B", {{"A", false, [&] { ran.push_back(0); }},
                                                               {"B", true, [&] { ran.push_back(1); }},
                                                               {"C", false, [&] { ran.push_back(2); }}}));
    EXPECT_EQ(d->menu()->objectName().toStdString(), "dropdown-menu:pick");
    for (int round = 0; round < 2; ++round) {  // rebuilt in order every time it opens
        // Emitting the signal fills the menu without popping it up. A second round that appended
        // instead of rebuilding would show 6 actions, not 3.
        emit d->menu()->aboutToShow();
        auto actions = d->menu()->actions();
        ASSERT_EQ(actions.size(), 3);
        EXPECT_EQ(actions[0]->text(), "A");
        EXPECT_TRUE(actions[1]->isChecked());
        EXPECT_FALSE(actions[2]->isChecked());
    }
    // Runs the option by its index; exactly that one handler may run, so ran holds just 2.
    run_dropdown_option(d.get(), 2);
    EXPECT_EQ(ran, std::vector<int>{2});
}

TEST(SettingsWidgets, StatusLineAndSavedSecret) {
    app();
    StatusLine line;
    int renders = 0;
    // The callback redraws after a failure as well as a success, so two calls count two renders.
    set_status(line, fail("boom"), [&] { ++renders; });
    EXPECT_EQ(line.kind, StatusLine::Kind::Error);
    set_status(line, Result<std::string>(std::string("fine")), [&] { ++renders; });
    EXPECT_EQ(line.kind, StatusLine::Kind::Ok);
    EXPECT_EQ(line.text, "fine");
    EXPECT_EQ(renders, 2);
    config::set_thread_ui_language(1);
    std::unique_ptr<QLineEdit> secret(new_input("key", "sk-123"));
    mark_secret_saved(secret.get());
    // The field must not go on holding the secret once it is stored; the placeholder alone tells
    // that one exists.
    EXPECT_TRUE(secret->text().isEmpty());
    EXPECT_EQ(secret->placeholderText().toStdString(), "Saved in the keyring (type to replace)");
    config::set_thread_ui_language(2);
}
