// screencapture -x -t png FILE…
//
// Freezes every screen into a PNG file: the i-th file gets the i-th screen
// of Qt's list (the primary first), grabbed from the X server. "-x" (no
// sound) and "-t png" are accepted; other options are refused. Files are
// created new (an existing file is an error) and private to the user.
// Exit status 0 when every file was written; else 1 with the reason on
// standard error.

#include <QBuffer>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

int die(const std::string& why) {
    std::fprintf(stderr, "screencapture: %s\n", why.c_str());
    return 1;
}

bool write_new(const std::string& path, const QByteArray& bytes, std::string& why) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        why = path + ": " + std::strerror(errno);
        return false;
    }
    qsizetype done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            why = path + ": " + std::strerror(errno);
            ::close(fd);
            return false;
        }
        done += n;
    }
    if (::close(fd) != 0) {
        why = path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "-x") continue;
        if (a == "-t") {
            if (i + 1 >= argc || std::string(argv[i + 1]) != "png") return die("only -t png is supported");
            ++i;
            continue;
        }
        if (!a.empty() && a[0] == '-') return die("unknown option " + a);
        files.push_back(a);
    }
    if (files.empty()) return die("usage: screencapture -x -t png FILE...");
    QGuiApplication app(argc, argv);
    if (QGuiApplication::platformName().startsWith("wayland"))
        return die("这个桌面（Wayland）不让程序直接截取屏幕 / this desktop (Wayland) gives programs no screen grabs");
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (screens.size() < qsizetype(files.size()))
        return die("asked for " + std::to_string(files.size()) + " screens, the display has " +
                   std::to_string(screens.size()));
    for (size_t i = 0; i < files.size(); ++i) {
        QPixmap shot = screens[qsizetype(i)]->grabWindow(0);
        if (shot.isNull()) return die("couldn't grab screen " + std::to_string(i));
        QByteArray bytes;
        QBuffer buf(&bytes);
        buf.open(QIODevice::WriteOnly);
        if (!shot.toImage().save(&buf, "PNG")) return die("couldn't encode screen " + std::to_string(i));
        std::string why;
        if (!write_new(files[i], bytes, why)) return die(why);
    }
    return 0;
}
