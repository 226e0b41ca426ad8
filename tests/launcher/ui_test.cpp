/*
 * Checks widgets built by the ui builders against exact fonts, colours, margins and sizes. Each
 * test calls app() first, because Qt aborts when a widget is constructed before a QApplication
 * exists. It then builds widgets with the fixed light palette and reads their properties back, so
 * the expected colours hold for that palette only. The second test also shows a row, since its
 * widths come from a real layout pass.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QPushButton>

#include <memory>

#include "launcher/ui/builders.hpp"

using namespace tovra;

namespace {
// QApplication keeps references to argc and argv, so they are static and outlive this call. The
// platform variable has to be set before the first construction; later calls return the same
// instance, which is never deleted.
QApplication& app() {
    static int argc = 1;
    static char name[] = "tovra-test";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication* a = new QApplication(argc, argv);
    return *a;
}
theme::Palette light() { return theme::palette_for(config::Appearance::Light, false); }
// The cast is unchecked: pass only a widget that really is a QLabel.
QColor text_colour(QWidget* w) { return static_cast<QLabel*>(w)->palette().color(QPalette::WindowText); }
}  // namespace

TEST(UiBuilders, TextStylesTakeTheirPaletteEntriesAndSizes) {
    app();
    const auto pal = light();
    std::unique_ptr<QWidget> h(ui::heading("常规", pal));
    EXPECT_EQ(static_cast<QLabel*>(h.get())->font().pixelSize(), 13);
    EXPECT_EQ(static_cast<QLabel*>(h.get())->font().weight(), QFont::DemiBold);
    EXPECT_EQ(h->contentsMargins(), QMargins(4, 0, 0, 6));
    EXPECT_EQ(text_colour(h.get()), QColor(0x1D, 0x1D, 0x1F));

    std::unique_ptr<QWidget> c(ui::caption("Couldn't save <config>", pal));
    EXPECT_EQ(text_colour(c.get()), QColor(0xB3, 0x26, 0x1E));
    // Markup in the text is shown as text, not interpreted.
    EXPECT_NE(static_cast<QLabel*>(c.get())->text().indexOf("&lt;config&gt;"), -1);
    std::unique_ptr<QWidget> m(ui::muted_str("说明", pal));
    EXPECT_EQ(text_colour(m.get()), QColor(0x6E, 0x6E, 0x73));
    EXPECT_EQ(static_cast<QLabel*>(m.get())->font().pixelSize(), 12);
    // Line height 17: one line is 17 high, three lines 51.
    m->setFixedWidth(300);
    EXPECT_EQ(m->heightForWidth(300), 17);
    std::unique_ptr<QWidget> m3(ui::muted("a\nb\nc", pal));
    EXPECT_EQ(m3->heightForWidth(300), 51);
    std::unique_ptr<QWidget> l(ui::label_str("Launch at login", pal));
    EXPECT_EQ(static_cast<QLabel*>(l.get())->font().pixelSize(), 13);

    std::unique_ptr<QWidget> p(ui::pill("⌘", pal));
    EXPECT_EQ(p->height(), 20);
    EXPECT_GE(p->width(), 20);
    EXPECT_EQ(p->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);

    std::unique_ptr<QWidget> tb(ui::titled_block("Title", "Description", pal));
    EXPECT_EQ(tb->layout()->spacing(), 2);
    EXPECT_EQ(tb->findChildren<QLabel*>().size(), 2);
}

TEST(UiBuilders, SettingRowKeepsTheControlAndLetsALongLabelShrink) {
    app();
    const auto pal = light();
    auto* button = new QPushButton("Record shortcut");
    // Taken before the row lays the button out, as the width it must keep.
    const int natural = button->sizeHint().width();
    std::unique_ptr<QWidget> row(ui::setting_row(
        ui::titled_value("A label so long that it would never fit in the row beside its control at all",
                         std::string(400, 'x'), pal),
        button));
    row->resize(400, 60);
    row->show();
    QApplication::processEvents();
    EXPECT_GE(row->minimumHeight(), 44);
    EXPECT_EQ(button->width(), natural);
    auto* left = row->findChild<QWidget*>("setting-row-label");
    ASSERT_NE(left, nullptr);
    EXPECT_EQ(left->x(), 14);
    // The label gets what the 14 px margins, the 12 px gap and the button leave: a 120 px button
    // would give 240.
    EXPECT_EQ(left->width(), 400 - 14 - 14 - 12 - natural);
    EXPECT_EQ(row->layout()->contentsMargins(), QMargins(14, 6, 14, 6));

    std::unique_ptr<QWidget> ml(ui::muted_list("Command", new QPushButton("x"), pal));
    auto* box = ml->findChild<QWidget*>("muted-list-label");
    ASSERT_NE(box, nullptr);
    // This row is never shown or resized, so the width must already hold when muted_list returns.
    EXPECT_EQ(box->width(), 110);
    EXPECT_EQ(ml->layout()->spacing(), 10);
}
