/*
 * Puts the status item on the desktop through Qt's system tray icon and a popup menu. A menu model
 * passed in is turned into Qt actions kept in model order, so an index into the model also finds
 * its action, and a click travels back as the entry's tag through one stored handler. The icon is
 * drawn in two layers: a clean base image that is kept, and a dot painted on a copy whenever the
 * image or the dot's state changes.
 */
#include "menubar/qt/tray_status_item.hpp"

#include <QAction>
#include <QCursor>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QIcon>
#include <QImageReader>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QWidgetAction>

#include <map>

#include "hotkey/shortcut.hpp"
#include "launcher/view/paint.hpp"

namespace tovra::menubar {

namespace {

using launcher::view::qstr;

// The symbol images by the names the menu uses, as icons of our own set.
QString lucide_for(const std::string& symbol) {
    static const std::map<std::string, QString> names = {
        {"magnifyingglass", "search"},         {"list.clipboard", "clipboard-list"},
        {"camera.viewfinder", "scan"},         {"text.viewfinder", "scan-text"},
        {"translate", "languages"},            {"sparkle.magnifyingglass", "search"},
    };
    auto it = names.find(symbol);
    // An unknown name gives a null string, which symbol_pixmap turns into a null pixmap; callers
    // test for that.
    return it == names.end() ? QString() : it->second;
}

QPixmap symbol_pixmap(const std::string& symbol, int px, QColor color) {
    QString name = lucide_for(symbol);
    if (name.isEmpty()) return {};
    return launcher::view::symbol_pixmap(name.toStdString(), px, color);
}

// Key equivalent and modifier flags as a key sequence ("cmd" is Control).
QKeySequence sequence_of(const MenuItem& it) {
    // An empty sequence tells entry_action to set no shortcut.
    if (it.key_equivalent.empty()) return {};
    QString text;
    if (it.modifier_mask & hotkey::FLAG_COMMAND) text += "Ctrl+";
    if (it.modifier_mask & hotkey::FLAG_CONTROL) text += "Meta+";
    if (it.modifier_mask & hotkey::FLAG_OPTION) text += "Alt+";
    if (it.modifier_mask & hotkey::FLAG_SHIFT) text += "Shift+";
    QString key = qstr(it.key_equivalent);
    if (key == " ") key = "Space";
    // The portable format keeps parsing independent of the user's language. Key "," with the
    // command flag becomes "Ctrl+,"; "k" with command and shift becomes "Ctrl+Shift+K".
    return QKeySequence::fromString(text + key.toUpper(), QKeySequence::PortableText);
}

class TrayStatusItem final : public StatusItem {
public:
    TrayStatusItem() {
        tray_ = new QSystemTrayIcon();
        menu_ = new QMenu();
        menu_->setMinimumWidth(280);
        tray_->setContextMenu(menu_);
        // The connections capture this with no context object to end them, so the object must
        // outlive the menu and the tray icon.
        QObject::connect(menu_, &QMenu::aboutToShow, [this] { open_ = true; });
        QObject::connect(menu_, &QMenu::aboutToHide, [this] { open_ = false; });
        // A left click opens the menu too, as the status item does.
        QObject::connect(tray_, &QSystemTrayIcon::activated, [this](QSystemTrayIcon::ActivationReason r) {
            // popup returns at once instead of blocking until the menu closes.
            if (r == QSystemTrayIcon::Trigger) menu_->popup(QCursor::pos());
        });
    }
    // Lives as long as the process.

    bool has_button() const override { return true; }

    bool set_image_file(const std::string& path, const std::optional<std::string>& path_2x) override {
        QIcon icon;
        QPixmap one(qstr(path));
        // Leaves before base_ is touched, so a file that fails to load keeps the previous icon.
        // The 2x file is optional and its failure is ignored.
        if (one.isNull()) return false;
        icon.addPixmap(one);
        if (path_2x) {
            QPixmap two(qstr(*path_2x));
            if (!two.isNull()) icon.addPixmap(two);
        }
        base_ = icon.pixmap(64, 64);
        apply_icon();
        return true;
    }

    void set_symbol_image(const std::string& symbol) override {
        base_ = symbol_pixmap(symbol, 64, QColor(128, 128, 128));
        // A transparent square stands in for an unknown symbol, because apply_icon draws no dot on
        // a null pixmap.
        if (base_.isNull()) {
            base_ = QPixmap(64, 64);
            base_.fill(Qt::transparent);
        }
        apply_icon();
    }

    void set_tooltip(const std::string& text) override { tray_->setToolTip(qstr(text)); }
    void set_dot_hidden(bool hidden) override {
        if (dot_hidden_ == hidden) return;
        dot_hidden_ = hidden;
        apply_icon();
    }
    void set_visible(bool visible) override {
        // Shown whether or not a tray is there yet: Qt watches for a tray
        // that starts later (the desktop's panel after the app, a restarted
        // tray) and docks the icon then.
        visible_ = visible;
        tray_->setVisible(visible);
    }
    // Reports what was last requested, even with no tray running; placement asks the tray itself.
    bool is_visible() const override { return visible_; }
    bool image_loads(const std::string& path) const override { return QImageReader(qstr(path)).canRead(); }

    void set_menu(const Menu& m) override {
        // Clearing the menu deletes the actions it owns, so the pointers in actions_ must be
        // dropped with it.
        menu_->clear();
        actions_.clear();
        for (const auto& it : m.items) {
            QAction* a = nullptr;
            switch (it.kind) {
                case MenuItem::Kind::Separator: a = menu_->addSeparator(); break;
                case MenuItem::Kind::SectionHeader: a = menu_->addSection(qstr(it.title)); break;
                case MenuItem::Kind::Header: a = header_action(it); break;
                case MenuItem::Kind::Entry: a = entry_action(it); break;
            }
            // Separators and headers are stored too; skipping them would shift the indexes
            // perform_action receives.
            actions_.push_back(a);
        }
    }

    bool menu_open() const override { return open_; }

    void perform_action(size_t index) override {
        if (index < actions_.size() && actions_[index] && actions_[index]->isEnabled()) actions_[index]->trigger();
    }

    Placement placement() const override {
        Placement p;
        if (!QSystemTrayIcon::isSystemTrayAvailable() || !tray_->isVisible()) return p;
        p.has_window = true;
        QRect g = tray_->geometry();
        // A tray may show the icon without telling where. The result then has has_window set and
        // position_known false.
        if (!g.isValid()) return p;
        p.position_known = true;
        p.x = g.x();
        p.y = g.y();
        p.w = g.width();
        p.h = g.height();
        p.occlusion_visible = true;
        return p;
    }

    void set_click_handler(std::function<void(int64_t)> handler) override { click_ = std::move(handler); }

private:
    QAction* entry_action(const MenuItem& it) {
        QString title = qstr(it.title);
        if (it.badge) title += "  (" + qstr(*it.badge) + ")";  // no badges in Qt menus: the text follows the title
        QAction* a = menu_->addAction(title);
        a->setEnabled(it.enabled);
        if (!it.tooltip.empty()) a->setToolTip(qstr(it.tooltip));
        // A symbol takes precedence: when one is named, image_path is not tried, even if the
        // symbol has no icon.
        if (!it.symbol.empty()) {
            QPixmap pm = symbol_pixmap(it.symbol, 32, menu_->palette().color(QPalette::Text));
            if (!pm.isNull()) a->setIcon(QIcon(pm));
        } else if (it.image_path) {
            QIcon icon = it.image_is_file_icon ? QFileIconProvider().icon(QFileInfo(qstr(*it.image_path)))
                                               : QIcon(qstr(*it.image_path));
            if (!icon.isNull()) a->setIcon(icon);
        }
        QKeySequence seq = sequence_of(it);
        if (!seq.isEmpty()) {
            a->setShortcut(seq);
            a->setShortcutContext(Qt::WidgetShortcut);  // shown in the menu, never a global shortcut
            a->setShortcutVisibleInContextMenu(true);
        }
        // Entries with tag -1 get no connection, so triggering them does nothing. The tag is
        // copied because the model item may be gone by the time of the click.
        if (it.tag >= 0) {
            const int64_t tag = it.tag;
            QObject::connect(a, &QAction::triggered, [this, tag] {
                // The handler is looked up at click time, so it can be set or replaced after the
                // menu is built.
                if (click_) click_(tag);
            });
        }
        return a;
    }

    QAction* header_action(const MenuItem& it) {
        auto* w = new QWidget();
        w->setFixedSize(280, 50);
        if (it.header_icon) {
            auto* icon = new QLabel(w);
            icon->setGeometry(14, 9, 32, 32);
            icon->setPixmap(QIcon(qstr(*it.header_icon)).pixmap(32, 32));
        }
        auto* name = new QLabel("Tovra", w);
        QFont bold = name->font();
        bold.setPixelSize(13);
        bold.setBold(true);
        name->setFont(bold);
        name->setGeometry(54, 8, 216, 17);
        auto* count = new QLabel(qstr(it.header_label), w);
        QFont small = count->font();
        small.setPixelSize(12);
        count->setFont(small);
        count->setGeometry(54, 26, 216, 16);
        QColor c = it.header_highlight ? QColor(255, 149, 0) : w->palette().color(QPalette::PlaceholderText);
        count->setStyleSheet(QStringLiteral("color:%1;").arg(c.name()));
        auto* a = new QWidgetAction(menu_);
        // The action takes ownership of the widget, and the labels are its children, so clearing
        // the menu frees the whole header.
        a->setDefaultWidget(w);
        menu_->addAction(a);
        return a;
    }

    // The image with the orange dot in its top-right corner while sessions wait.
    void apply_icon() {
        // Painting on a copy keeps base_ free of the dot, so hiding it needs no image reload.
        QPixmap pm = base_;
        if (!dot_hidden_ && !pm.isNull()) {
            QPainter p(&pm);
            p.setRenderHint(QPainter::Antialiasing);
            // Sizes scale with the pixmap, which can be smaller than 64 pixels. At width 18, s is
            // 9, x is 9 and inset is 1.25: a white disc 9 wide with an orange one 6.5 wide inside,
            // leaving a pale rim.
            const qreal s = pm.width() / 2.0, x = pm.width() - s, inset = s * 1.25 / 9.0;
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(255, 255, 255, 230));
            p.drawEllipse(QRectF(x, 0, s, s));
            p.setBrush(QColor(255, 149, 0));
            p.drawEllipse(QRectF(x + inset, inset, s - 2 * inset, s - 2 * inset));
        }
        tray_->setIcon(QIcon(pm));
    }

    QSystemTrayIcon* tray_ = nullptr;
    QMenu* menu_ = nullptr;
    QPixmap base_;
    bool dot_hidden_ = true;
    bool visible_ = false;
    bool open_ = false;
    // Borrowed from menu_, one for each model item in the same order.
    std::vector<QAction*> actions_;
    std::function<void(int64_t)> click_;
};

}  // namespace

// Needs a running QApplication, since the constructor creates a widget.
std::unique_ptr<StatusItem> create_tray_status_item() { return std::make_unique<TrayStatusItem>(); }

}  // namespace tovra::menubar
