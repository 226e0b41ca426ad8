/*
 * Takes a screenshot from start to end: it freezes the screens, lets the user select on overlays,
 * and then saves, copies, pins or recognizes the selected part. start posts the freeze to the
 * background executor; capture_continue builds the session and its overlay windows on the
 * foreground; finish crops in the background and returns to the foreground to carry out the
 * action. The state shared by these steps lives in captures(), and outside dependencies come from
 * services(), which set_services can replace. Because a session may close while work is under way,
 * delayed steps carry its serial number and look it up again with session_with. close_session
 * removes the overlays and the temporary images.
 */
#include "capture/capture.hpp"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QCursor>
#include <QFileDialog>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QScreen>
#include <QThread>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <fmt/format.h>

#include "capture/native.hpp"
#include "capture/windows.hpp"
#include "config/data_dir.hpp"
#include "config/dry_run.hpp"
#include "config/store.hpp"
#include "panel/panel.hpp"
#include "panel/window/app_deps.hpp"
#include "panel/window/qt_window_system.hpp"
#include "platform/screen_coords.hpp"
#include "platform/x11_windows.hpp"
#include "trace/trace.hpp"
#include "util/fs.hpp"
#include "util/lang.hpp"
#include "util/unicode.hpp"

namespace tovra::capture {

namespace {

// Only the presence of the variable counts; an empty value also turns the self-test on.
bool self_test() { return std::getenv("TOVRA_SELF_TEST") != nullptr; }

// Incremented before use, so the first session gets 1 and 0 stays free to mean "no session", which
// is also how the save of a pin is marked.
uint64_t g_session_serial = 0;

uint64_t serial_of(const Session* s) { return s ? s->serial : 0; }
// The current session, when it is the one with this serial.
Session* session_with(uint64_t serial) {
    // Lets late answers find out whether their session is still there. If session 3 closes during
    // a crop and session 4 opens, serial 3 yields null and session 4 is left untouched. Serial 0
    // never matches.
    Session* s = captures().session.get();
    return serial != 0 && s && serial_of(s) == serial ? s : nullptr;
}

// Offers the same picture in up to two formats; an empty tiff is left out and the PNG still goes
// on the clipboard.
bool default_clipboard(const std::string& png, const std::string& tiff) {
    QClipboard* cb = QGuiApplication::clipboard();
    if (!cb) return false;
    auto* data = new QMimeData;
    data->setData("image/png", QByteArray(png.data(), qsizetype(png.size())));
    if (!tiff.empty()) data->setData("image/tiff", QByteArray(tiff.data(), qsizetype(tiff.size())));
    // The clipboard takes ownership of data here, so it must not be deleted or used afterwards.
    cb->setMimeData(data, QClipboard::Clipboard);
    return cb->mimeData(QClipboard::Clipboard) != nullptr;
}

// Returns at once; the answer arrives later from the event loop, as a path or as an empty optional
// when the user cancels. This prompt never answers with an error, though the callback type allows
// one for other implementations.
void default_save_prompt(const fs::path& folder, const std::string& name,
                         std::function<void(Result<std::optional<std::string>>)> answer) {
    auto* dialog = new QFileDialog(nullptr, QString::fromStdString(tr("保存截图", "Save Screenshot")),
                                   QString::fromStdString((folder / name).string()));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    // A name typed without an extension is saved with ".png": the dialog adds
    // it before it asks whether to replace an existing file.
    dialog->setDefaultSuffix("png");
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Shared by both slots so that answer runs at most once, whichever signal comes first.
    auto answered = std::make_shared<bool>(false);
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [answer, answered](const QString& f) {
        if (*answered) return;
        *answered = true;
        answer(f.isEmpty() ? std::optional<std::string>() : std::optional<std::string>(f.toStdString()));
    });
    QObject::connect(dialog, &QFileDialog::rejected, dialog, [answer, answered] {
        if (*answered) return;
        *answered = true;
        answer(std::optional<std::string>());
    });
    // open() does not block, unlike exec(), so the dialog must live on the heap; WA_DeleteOnClose
    // above disposes of it.
    dialog->open();
    dialog->raise();
    dialog->activateWindow();
}

// The X11 window manager's client windows, front-most first, as the window
// list the capture filters (normal windows on layer 0, others above).
std::vector<platform::WindowInfo> default_window_list() {
    std::vector<platform::WindowInfo> out;
    for (const auto& w : platform::x11::client_frames()) {
        platform::WindowInfo i;
        // A pid of 0 means the owner is unknown, so the field stays empty instead of naming
        // process 0.
        i.owner_pid = w.pid ? std::optional<double>(w.pid) : std::nullopt;
        i.layer = w.normal ? 0.0 : 25.0;
        // Hidden windows stay in the list but as fully transparent ones.
        i.alpha = w.hidden ? 0.0 : 1.0;
        i.has_bounds = true;
        i.x = w.x;
        i.y = w.y;
        i.width = w.width;
        i.height = w.height;
        out.push_back(i);
    }
    return out;
}

// The services as they were set, without defaults. set_services writes here directly, so it
// doesn't create default executors or a window system that are about to be replaced.
Services& raw_services() {
    static Services s;
    return s;
}

// Declared early because start, which comes before the definition, posts it to the foreground.
void capture_continue(CaptureMode mode, Result<std::vector<FrozenScreen>> frozen);

}  // namespace

// Allocated once and never destroyed, so no session or window is torn down during static
// destruction, when QApplication may already be gone.
Captures& captures() {
    static Captures* c = new Captures();
    return *c;
}

// Merges rather than replaces: an empty field keeps the present value, so passing only window_list
// changes nothing else, and a service can't be reset to empty this way. The executors and the
// window system are kept as plain pointers and must outlive their use here.
void set_services(Services s) {
    Services& cur = raw_services();
    if (s.foreground) cur.foreground = s.foreground;
    if (s.background) cur.background = s.background;
    if (s.window_system) cur.window_system = s.window_system;
    if (s.execute_in_launcher) cur.execute_in_launcher = std::move(s.execute_in_launcher);
    if (s.ask_save_path) cur.ask_save_path = std::move(s.ask_save_path);
    if (s.write_clipboard_images) cur.write_clipboard_images = std::move(s.write_clipboard_images);
    if (s.window_list) cur.window_list = std::move(s.window_list);
    if (s.show_toast) cur.show_toast = std::move(s.show_toast);
    if (s.open_result) cur.open_result = std::move(s.open_result);
}

// Fills each gap on demand. show_toast and open_result get no default, so callers have to test
// them before calling. Background tasks call this too, but the foreground call that posted them
// has already filled the defaults, so they only read.
Services& services() {
    Services& s = raw_services();
    if (!s.foreground) s.foreground = &panel::main_executor();
    if (!s.background) s.background = &panel::background_executor();
    if (!s.window_system) {
        static panel::QtWindowSystem ws;
        s.window_system = &ws;
    }
    // Keeps report_error callable before a launcher exists: the item is dropped with a note on
    // stderr.
    if (!s.execute_in_launcher)
        s.execute_in_launcher = [](const ResultItem&) {
            std::fputs("tovra: 启动器还没创建\n", stderr);
            return false;
        };
    if (!s.ask_save_path) s.ask_save_path = default_save_prompt;
    if (!s.write_clipboard_images) s.write_clipboard_images = default_clipboard;
    if (!s.window_list) s.window_list = default_window_list;
    return s;
}

void trace(std::string_view text) {
    // The name before :: is looked up as a namespace or type, so this function does not hide the
    // trace namespace. The log line gets a prefix, the entry in events does not.
    trace::log("capture: " + std::string(text));
    captures().events.emplace_back(text);
}

void defer(std::function<void()> fn) { services().foreground->post(std::move(fn)); }

void Session::notify() {
    // A window that is already destroyed reads as null, which dynamic_cast passes through, so it
    // is skipped.
    for (auto& w : windows)
        if (auto* v = dynamic_cast<OverlayView*>(w.data())) v->refresh();
}

// Claims the selection for one action. It gives nothing while another action is busy or nothing is
// selected; otherwise it sets busy, and the caller must then either clear it or close the session.
// The screen is returned as a copy, so it stays usable after the session is gone.
std::optional<std::tuple<size_t, FrozenScreen, Rect>> Session::take_selection() {
    if (selection.busy) return std::nullopt;
    auto first = selection.first_selection();
    if (!first) return std::nullopt;
    selection.busy = true;
    return std::tuple{first->first, screens[first->first], first->second};
}

// ---- starting -------------------------------------------------------------------

std::vector<ScreenInfo> screen_infos(std::vector<uint32_t>* active_ids) {
    std::vector<ScreenInfo> out;
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (screens.isEmpty()) return out;
    // The first screen is the reference for converting toolkit coordinates into screen
    // coordinates, for frames here and for the mouse position in capture_continue.
    const QRect pg = screens.front()->geometry();
    const platform::Rect primary{double(pg.x()), double(pg.y()), double(pg.width()), double(pg.height())};
    std::vector<Rect> windows;
    // The window list is read once for all screens, so they agree with each other. The process's
    // own pid goes along for the filter.
    if (auto& list = services().window_list) windows = window_rects(list(), static_cast<int32_t>(::getpid()));
    for (qsizetype i = 0; i < screens.size(); ++i) {
        const QRect g = screens[i]->geometry(), v = screens[i]->availableGeometry();
        const Rect bounds{double(g.x()), double(g.y()), double(g.width()), double(g.height())};
        ScreenInfo s;
        // Ids are list positions plus one: two screens get 1 and 2. capture_continue turns them
        // back into positions by subtracting one, so both sides must change together.
        s.display_id = static_cast<uint32_t>(i + 1);
        s.frame = platform::rect_from_toolkit(bounds, primary);
        s.visible_frame =
            platform::rect_from_toolkit({double(v.x()), double(v.y()), double(v.width()), double(v.height())}, primary);
        // Matched against the unconverted bounds, because the window rectangles are in toolkit
        // coordinates as well.
        s.window_rects = windows_on_display(windows, bounds);
        out.push_back(std::move(s));
        if (active_ids) active_ids->push_back(static_cast<uint32_t>(i + 1));
    }
    return out;
}

void start(CaptureMode mode) {
    Captures& c = captures();
    // One capture at a time: capturing covers the span from here until the frozen screens arrive,
    // session the time after that.
    if (c.session || c.capturing) return;
    c.capturing = true;
    if (!self_test()) {
        // The application in front has to be noted now, before the overlays take the focus, since
        // restore_front_app returns to it at the end. When the window system names none, the
        // application the panel last returned to is used.
        int32_t pid = services().window_system->frontmost_pid();
        if (pid == 0) pid = panel::last_return_app_pid.load();
        c.front_pid = pid;
    }
    if (!qApp || QThread::currentThread() != qApp->thread()) {
        // Screens and widgets belong to the application's thread. The flag is taken back so that
        // this early exit doesn't block later captures.
        c.capturing = false;
        return;
    }
    // Geometry and window rectangles are collected on this thread and copied into the task, so the
    // background work needs no Qt screen objects.
    std::vector<uint32_t> active;
    std::vector<ScreenInfo> screens = screen_infos(&active);
    const fs::path folder = temp_dir();
    trace(fmt::format("open {}", capture_mode_name(mode)));
    // The capture task: a short wait so the launcher's panel is gone from the
    // screen, then freezing on the background executor.
    auto freeze = [mode, folder, screens, active] {
        services().background->post([mode, folder, screens, active] {
            auto r = freeze_screens(folder, screens, active);
            // Back to the foreground with the result moved along, since only that thread may
            // create the overlay windows; mutable is needed so that r can be moved out again.
            services().foreground->post([mode, r = std::move(r)]() mutable { capture_continue(mode, std::move(r)); });
        });
    };
    // The self-test skips the 80 ms pause and freezes on the next turn of the foreground executor.
    if (self_test()) services().foreground->post(freeze);
    else services().foreground->post_after(std::chrono::milliseconds(80), freeze);
}

namespace {

void capture_continue(CaptureMode mode, Result<std::vector<FrozenScreen>> frozen) {
    Captures& c = captures();
    // Cleared before the result is examined, so a failed freeze also leaves the way open for a new
    // capture.
    c.capturing = false;
    if (!frozen) {
        // The frozen screens never outlive a failed capture.
        std::error_code ec;
        fs::remove_all(temp_dir(), ec);
        report_error(frozen.error());
        return;
    }
    auto session = std::make_unique<Session>();
    session->mode = mode;
    session->screens = std::move(*frozen);
    // screens, selection.screens and selection.window_rects share one index. Each selection area
    // starts at 0,0, so selections are relative to their own screen and not to the desktop.
    for (const auto& s : session->screens) {
        session->selection.screens.push_back({{0, 0, s.frame.width, s.frame.height}, SelectionState::idle()});
        session->selection.window_rects.push_back(s.window_rects);
    }
    session->serial = ++g_session_serial;
    // The key screen: the last whose frame holds the mouse.
    const QList<QScreen*> qs = QGuiApplication::screens();
    platform::Point mouse{};
    if (!qs.isEmpty()) {
        const QRect pg = qs.front()->geometry();
        const QPoint m = QCursor::pos();
        mouse = platform::point_from_toolkit({double(m.x()), double(m.y())},
                                             {double(pg.x()), double(pg.y()), double(pg.width()), double(pg.height())});
    }
    // Stays 0, the first screen, when no frame holds the mouse. Frame edges count as inside: with
    // frames 0 to 1920 and 1920 to 3840 side by side, a mouse at x = 1920 fits both and the second
    // wins.
    size_t key = 0;
    for (size_t i = 0; i < session->screens.size(); ++i) {
        const Rect& f = session->screens[i].frame;
        if (f.x <= mouse.x && mouse.x <= f.x + f.width && f.y <= mouse.y && mouse.y <= f.y + f.height) key = i;
    }
    const bool offscreen = offscreen_for_self_test();
    std::vector<QPointer<QWidget>> windows;
    for (size_t i = 0; i < session->screens.size(); ++i) {
        // The id is checked against the present list before it is used as a position, because a
        // screen may have been unplugged since the freeze.
        const FrozenScreen& s = session->screens[i];
        // The view keeps a plain pointer to the session. Moving the unique_ptr into captures()
        // later doesn't change that address, so the pointer stays valid.
        auto* view = new OverlayView(session.get(), i);
        view->setAttribute(Qt::WA_DeleteOnClose);
        // On the screen's own display (the X screen it belongs to).
        if (s.display_id >= 1 && qsizetype(s.display_id) <= qs.size()) view->setScreen(qs[qsizetype(s.display_id) - 1]);
        configure_native_window(view, NativeWindowKind::Overlay, s.frame, offscreen);
        // An unreadable image is only reported on stderr; the overlay still opens and the other
        // screens are unaffected.
        if (!view->load_image(s.png_path))
            std::fprintf(stderr, "tovra: 读不出截图 %s\n", util::path_text(s.png_path).c_str());
        windows.emplace_back(view);
    }
    session->set_windows(windows);
    // A second loop, so every overlay is configured and known to the session before the first one
    // appears.
    for (size_t i = 0; i < windows.size(); ++i) show_native_window(windows[i], i == key, offscreen);
    // The overlays lie outside the window manager's care, which may not give
    // them the focus: the key screen's overlay takes the keyboard while the
    // session is open (hiding or closing it lets go).
    if (!offscreen && key < windows.size() && windows[key]) windows[key]->grabKeyboard();
    // From here on session_with and finish can find the session; the refresh comes after that.
    c.session = std::move(session);
    c.session->notify();
}

}  // namespace

// ---- finishing --------------------------------------------------------------------

Result<std::string> crop(const fs::path& png_path, const PixelRect& px, double scale) {
    // Runs on the background executor, so it uses QImage, which may be used outside the GUI
    // thread, and not QPixmap. It reads the frozen file again instead of sharing the overlay's
    // image.
    auto bytes = util::read_file(png_path);
    if (!bytes)
        return fail(Error(bytes.error().error).context(trf("读取 {}", "Couldn't read {}", util::path_text(png_path))));
    QImage image;
    if (!image.loadFromData(reinterpret_cast<const uchar*>(bytes->data()), qsizetype(bytes->size())) || image.isNull())
        return fail(tr("截图无法解码", "Couldn't decode the screenshot"));
    // QImage::copy fills whatever lies beyond the image with transparent pixels instead of
    // failing, so px has to lie within the picture.
    QImage part = image.copy(QRect(int(px.x0), int(px.y0), int(px.width()), int(px.height())));
    if (part.isNull() || part.width() != int(px.width()) || part.height() != int(px.height()))
        return fail(tr("裁剪截图失败", "Couldn't crop the screenshot"));
    // The pixel density of the screen, so the file keeps its size in points.
    const int dpm = int(std::lround(scale * 72.0 / 0.0254));
    part.setDotsPerMeterX(dpm);
    part.setDotsPerMeterY(dpm);
    QByteArray out;
    QBuffer buf(&out);
    if (!buf.open(QIODevice::WriteOnly) || !part.save(&buf, "PNG") || out.isEmpty())
        return fail(tr("PNG 编码失败", "Couldn't encode the image as PNG"));
    return std::string(out.constData(), size_t(out.size()));
}

void finish(CaptureAction action) {
    Captures& c = captures();
    if (!c.session) return;
    // Closing is handled before the selection is claimed, so it works without a selection and
    // while another action is busy.
    if (action == CaptureAction::Close) {
        trace("cancel");
        close_session(true);
        return;
    }
    Session& s = *c.session;
    // From here busy is set; each way out has to clear it or lead to a closed session, or the
    // overlay would accept no further action.
    auto taken = s.take_selection();
    if (!taken) return;
    const auto& [index, fz, r] = *taken;
    const PixelRect px = pixel_rect(r, fz.scale, fz.pixel_width, fz.pixel_height);
    // A selection too small to cover a pixel is no error: the session becomes usable again and
    // stays open.
    if (px.empty()) {
        s.clear_busy();
        s.notify();
        return;
    }
    s.notify();
    CapturedImage geometry;
    geometry.rect = r;
    geometry.screen_frame = fz.frame;
    geometry.visible_frame = visible_relative(fz.frame, fz.visible_frame);
    geometry.width = px.width();
    geometry.height = px.height();
    // The task gets the serial and copies of path and scale, not a reference to the session, which
    // may be closed before the crop is done.
    const uint64_t serial = serial_of(&s);
    const fs::path path = fz.png_path;
    const double scale = fz.scale;
    services().background->post([path, px, scale, geometry, action, serial] {
        auto bytes = crop(path, px, scale);
        services().foreground->post([bytes = std::move(bytes), geometry, action, serial]() mutable {
            if (!bytes) {
                // Only the session this crop came from is closed; a newer one stays open. The
                // error is reported in either case.
                if (session_with(serial)) close_session(true);
                report_error(bytes.error());
                return;
            }
            CapturedImage img = geometry;
            // The bytes are shared and constant, so copies of the image handed to toast, pin or
            // prompt don't duplicate the PNG.
            img.png = std::make_shared<const std::string>(std::move(*bytes));
            switch (action) {
                // Saving alone leaves the session open, since a cancelled prompt returns to it.
                // The other actions close it first and go on with the image even if it is already
                // gone.
                case CaptureAction::Save: save_image(img, session_with(serial) != nullptr); return;
                case CaptureAction::Copy:
                    if (session_with(serial)) close_session(true);
                    copy_image(img);
                    return;
                case CaptureAction::Pin:
                    if (session_with(serial)) close_session(true);
                    open_pin(img);
                    return;
                case CaptureAction::Recognize:
                    // Closes without giving the focus back, because the result panel is about to
                    // open.
                    if (session_with(serial)) close_session(false);
                    if (services().open_result) services().open_result(img);
                    return;
                case CaptureAction::Close: return;
            }
        });
    });
}

void close_session(bool restore) {
    Captures& c = captures();
    // Taken out of the shared state first, so a nested call finds no session and returns, and
    // session_with no longer matches.
    std::unique_ptr<Session> s = std::move(c.session);
    if (!s) return;
    for (auto& w : s->windows)
        if (w) {
            // Hidden immediately, but deleted only from the event loop, because the call may come
            // from one of these views' own event handlers.
            w->hide();
            w->deleteLater();
        }
    std::error_code ec;
    fs::remove_all(temp_dir(), ec);
    trace("closed");
    // The views refer to the session until they are deleted, after this event.
    Session* raw = s.release();
    defer([raw] { delete raw; });
    if (restore) restore_front_app();
}

void restore_front_app() {
    if (self_test()) return;
    // The check waits for a later turn of the foreground: if a new session or the result window
    // has opened by then, it keeps the focus and the earlier application isn't brought forward.
    defer([] {
        Captures& c = captures();
        if (c.session || c.result_window) return;
        panel::after_hide(*services().window_system, c.front_pid);
    });
}

// Used around the save prompt, which the overlays would otherwise cover. Windows already destroyed
// are skipped, and without a session nothing happens.
void set_overlays_visible(bool show) {
    Captures& c = captures();
    if (!c.session) return;
    const bool offscreen = offscreen_for_self_test();
    for (auto& w : c.session->windows) {
        if (!w) continue;
        if (show) show_native_window(w, true, offscreen);
        else w->hide();
    }
    // The last screen's overlay ends up key, and takes the keyboard again.
    if (show && !offscreen && !c.session->windows.empty() && c.session->windows.back())
        c.session->windows.back()->grabKeyboard();
}

namespace {

Status write_file_replacing(const std::string& path, std::string_view bytes) {
    // O_TRUNC empties an existing file before the new bytes are written; a new file gets mode 0666
    // less the umask. The descriptor is passed on to write_and_close, so there is no close here.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return fail(errno_error(errno));
    return util::write_and_close(fd, bytes);
}

void show_toast(const std::string& message, const CapturedImage& image) {
    if (services().show_toast) services().show_toast(message, image);
}

// `serial`: the session the save belongs to, 0 for a pin. A session that is
// gone by the time the prompt answers is left alone (and so is a newer one).
void write_saved(const CapturedImage& image, std::optional<std::string> path, uint64_t serial) {
    // No path means the user cancelled. A waiting session gets its selection and overlays back;
    // for a pin nothing else is to be done.
    if (!path) {
        trace("save cancelled");
        if (Session* s = session_with(serial)) {
            s->clear_busy();
            set_overlays_visible(true);
            s->notify();
        }
        return;
    }
    const std::string target = with_png_extension(*path);
    if (auto w = write_file_replacing(target, *image.png); !w) {
        Error e = Error(w.error()).context(trf("写入 {}", "Couldn't write {}", target));
        // Three cases: the session is still open and is closed; the save came from a pin (serial
        // 0) and only the focus goes back; or the session has gone, and the focus is left alone.
        if (session_with(serial)) close_session(true);
        else if (serial == 0) restore_front_app();
        report_error(e);
        return;
    }
    trace("saved " + target);
    if (serial != 0) {
        if (session_with(serial)) close_session(true);
    } else {
        restore_front_app();
    }
    show_toast(trf("已保存 {}", "Saved {}", util::lossy_utf8(fs::path(target).filename().string())), image);
}

}  // namespace

void write_saved_capture(const CapturedImage& image, std::optional<std::string> path, bool in_session) {
    Session* s = captures().session.get();
    // Asking for a session save when none is open falls back to 0 and is treated like the save of
    // a pin.
    write_saved(image, std::move(path), in_session && s ? serial_of(s) : 0);
}

// ---- saving, copying, reporting ------------------------------------------------

Result<fs::path> screenshot_folder() {
    auto cfg = config::current();
    // White space around the setting is dropped, so a value of blanks counts as unset and leads to
    // "screenshots" in the data directory.
    const std::string dir = cfg->screenshot.save_dir ? util::trim_copy(*cfg->screenshot.save_dir) : std::string();
    if (dir.empty()) {
        auto data = config::data_dir();
        if (!data) return fail(data.error());
        return *data / "screenshots";
    }
    // Only the user's own home is expanded: with HOME=/home/u, "~/Shots" becomes /home/u/Shots,
    // while "~other/x" is taken literally. The "~/" is cut off before joining, since an absolute
    // right side would replace the left one.
    if (dir == "~" || dir.starts_with("~/")) {
        const char* home = std::getenv("HOME");
        if (!home) return fail(std::string("HOME 未设置"));
        if (dir == "~") return fs::path(home);
        return fs::path(home) / dir.substr(2);
    }
    return fs::path(dir);
}

// Uses local time, with dots instead of colons between hours, minutes and seconds. The text has 19
// characters for a four-digit year, so it fits the buffer.
std::string saved_file_name(std::time_t when) {
    std::tm tm{};
    ::localtime_r(&when, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H.%M.%S", &tm);
    return trf("Tovra 截图 {}.png", "Tovra Screenshot {}.png", buf);
}

void save_image(const CapturedImage& image, bool in_session) {
    Session* current = captures().session.get();
    const uint64_t serial = in_session && current ? serial_of(current) : 0;
    auto folder = screenshot_folder();
    Status made = folder ? Status{} : Status(fail(folder.error()));
    if (folder) {
        std::error_code ec;
        // An existing folder is no error here; ec is set only when the folder can't be made or the
        // path is something else.
        fs::create_directories(*folder, ec);
        if (ec) made = fail(Error(ec.message()).context(trf("创建 {}", "Couldn't create {}", util::path_text(*folder))));
    }
    if (!made) {
        if (session_with(serial)) close_session(true);
        else if (serial == 0) restore_front_app();
        report_error(made.error());
        return;
    }
    const std::string name = saved_file_name(std::time(nullptr));
    // The self-test has nobody to answer a prompt, so it writes under the suggested name directly
    // and runs through the same write_saved.
    if (self_test()) {
        write_saved(image, (*folder / name).string(), serial);
        return;
    }
    // The session stays alive behind the prompt; write_saved shows the overlays again on cancel
    // and closes the session on success.
    if (serial != 0) set_overlays_visible(false);
    // The prompt may answer long after this function has returned, so image and serial are
    // captured by value.
    services().ask_save_path(*folder, name, [image, serial](Result<std::optional<std::string>> answer) {
        // The prompt answers on the main thread; its session may be gone by now.
        if (!answer) {
            if (session_with(serial)) close_session(true);
            else if (serial == 0) restore_front_app();
            report_error(answer.error());
            return;
        }
        write_saved(image, std::move(*answer), serial);
    });
}

void copy_image(const CapturedImage& image) {
    // In dry-run mode the clipboard isn't touched, but trace and toast still appear, so the flow
    // looks the same to the user.
    if (dry_run::is_active()) {
        trace(fmt::format("[dry-run] copy image {}x{}", image.width, image.height));
        show_toast(tr("已复制到剪贴板", "Copied to Clipboard"), image);
        return;
    }
    const std::string& png = *image.png;
    // The TIFF is an extra: if decoding or encoding fails it stays empty, and the copy goes ahead
    // with the PNG alone.
    std::string tiff;
    QImage decoded;
    if (decoded.loadFromData(reinterpret_cast<const uchar*>(png.data()), qsizetype(png.size()))) {
        QByteArray out;
        QBuffer buf(&out);
        if (buf.open(QIODevice::WriteOnly) && decoded.save(&buf, "TIFF")) tiff.assign(out.constData(), size_t(out.size()));
    }
    if (!services().write_clipboard_images(png, tiff)) {
        report_error(Error(tr("写入剪贴板失败", "Couldn't write to the clipboard")));
        return;
    }
    trace(fmt::format("copy image {}x{}", image.width, image.height));
    show_toast(tr("已复制到剪贴板", "Copied to Clipboard"), image);
}

// Reports on three ways: stderr, the capture trace and the launcher. The launcher is given an item
// whose handler does nothing but fail with the text, so the message takes the path of any failed
// item.
void report_error(const Error& error) {
    const std::string text = error.to_string();
    std::fprintf(stderr, "tovra: 截图失败：%s\n", text.c_str());
    std::fflush(stderr);
    trace("error " + text);
    ResultItem item;
    item.id = "screenshot:clipboard";
    item.title = tr("截图", "Screenshot");
    item.subtitle = text;
    item.icon = Icon::symbol("square-dashed", Tint::Indigo);
    item.handler = ItemHandler([text](const FormValues&) -> Result<Outcome> { return fail(text); });
    // The returned flag is ignored; without a launcher the text has already gone to stderr and the
    // trace.
    services().execute_in_launcher(item);
}

// ---- pins --------------------------------------------------------------------------

void open_pin(const CapturedImage& image) {
    // Computed from the selection relative to its screen plus that screen's frame, which is why
    // CapturedImage carries both.
    const Rect frame = pin_frame(image.screen_frame, image.rect);
    auto* pin = new PinView(image);
    pin->setAttribute(Qt::WA_DeleteOnClose);
    const bool offscreen = offscreen_for_self_test();
    configure_native_window(pin, NativeWindowKind::Pin, frame, offscreen);
    // A picture that can't be decoded is only noted on stderr; the pin window is still shown and
    // recorded.
    if (!pin->has_image()) std::fputs("tovra: 钉图的图片无法解码\n", stderr);
    // The false stands where the overlays pass whether they are the key window: a pin opens
    // without asking for the keyboard.
    show_native_window(pin, false, offscreen);
    captures().pins.emplace_back(pin);
    trace(fmt::format("pinned {}x{}", plain_number(image.rect.width), plain_number(image.rect.height)));
}

}  // namespace tovra::capture
