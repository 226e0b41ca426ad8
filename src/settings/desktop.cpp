/*
 * Asks the desktop two things over the session bus, each with a fallback for when the bus or the
 * service does not answer. The calls block the calling thread, so both have their own time limit.
 */
#include "settings/desktop.hpp"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDBusVariant>
#include <QPalette>
#include <QStyle>
#include <QUrl>

#include <filesystem>

#include "platform/workspace.hpp"

namespace tovra::settings {

int portal_color_scheme() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return -1;
    QDBusInterface portal("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                          "org.freedesktop.portal.Settings", bus);
    if (!portal.isValid()) return -1;
    // In milliseconds; a portal that does not answer in time ends up as -1 like the other
    // failures.
    portal.setTimeout(500);
    QDBusMessage reply = portal.call("Read", QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return -1;
    QVariant v = reply.arguments().first();
    // Read answers a variant inside a variant.
    while (v.canConvert<QDBusVariant>()) v = v.value<QDBusVariant>().variant();
    bool ok = false;
    uint value = v.toUInt(&ok);
    return ok ? static_cast<int>(value) : -1;
}

bool desktop_prefers_dark() {
    // Asked once per process, so repeated calls do not wait on the bus again; the palette below is
    // read anew each time it is needed.
    static const int scheme = portal_color_scheme();
    if (scheme == 1) return true;
    if (scheme == 2) return false;
    // Reached for 0 (no preference), -1 and unknown values. A window colour with a lightness below
    // one half counts as dark.
    const QColor window = QApplication::style() ? QApplication::style()->standardPalette().color(QPalette::Window)
                                                : QApplication::palette().color(QPalette::Window);
    return window.lightnessF() < 0.5;
}

Status reveal_in_file_manager(const std::string& path) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        QDBusInterface fm("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1", bus);
        if (fm.isValid()) {
            fm.setTimeout(2000);
            std::error_code ec;
            // The path becomes a file URL for another process, which does not share this one's
            // working directory, so it must be absolute.
            std::string abs = std::filesystem::absolute(path, ec).lexically_normal().string();
            QDBusMessage r = fm.call("ShowItems", QStringList{QUrl::fromLocalFile(QString::fromStdString(abs)).toString()}, QString());
            // Any other outcome, a timeout included, falls through to the workspace.
            if (r.type() == QDBusMessage::ReplyMessage) return {};
        }
    }
    return platform::workspace().reveal(path);
}

}  // namespace tovra::settings
