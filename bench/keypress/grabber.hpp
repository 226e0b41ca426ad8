#pragma once
// A rectangle of the screen read through one shared-memory image (XShm), and
// the window reads and waits, for the benchmarks that watch pixels from
// outside the program they time.

#include <sys/ipc.h>
#include <sys/shm.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

namespace tovra::bench::x11 {

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
};

// A window's one-number CARDINAL property (such as _NET_WM_PID), if it has one.
inline std::optional<long> card_prop(Display* d, Window w, const char* name) {
    Atom a = XInternAtom(d, name, False), actual;
    int format;
    unsigned long n = 0, after;
    unsigned char* data = nullptr;
    std::optional<long> v;
    if (XGetWindowProperty(d, w, a, 0, 1, False, XA_CARDINAL, &actual, &format, &n, &after, &data) == Success &&
        data) {
        if (n == 1) v = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
        XFree(data);
    }
    return v;
}

// A window's list of 32-bit CARDINAL items (at most `max`), as Xlib returns
// them (one long each); empty when it has none.
inline std::vector<unsigned long> cards_prop(Display* d, Window w, Atom a, long max = 64) {
    Atom actual;
    int format;
    unsigned long n = 0, after;
    unsigned char* data = nullptr;
    std::vector<unsigned long> v;
    if (XGetWindowProperty(d, w, a, 0, max, False, XA_CARDINAL, &actual, &format, &n, &after, &data) == Success &&
        data) {
        if (format == 32) v.assign(reinterpret_cast<unsigned long*>(data), reinterpret_cast<unsigned long*>(data) + n);
        XFree(data);
    }
    return v;
}

// Polls f every `poll` until it holds (true) or `limit` has passed (false).
template <class F>
bool until(F f, std::chrono::milliseconds limit, std::chrono::microseconds poll) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (f()) return true;
        std::this_thread::sleep_for(poll);
    }
    return false;
}

// The results area read through one shared-memory image.
class Grabber {
public:
    Grabber(Display* d, Rect r) : d_(d), r_(r) {
        const int screen = DefaultScreen(d);
        img_ = XShmCreateImage(d, DefaultVisual(d, screen), static_cast<unsigned>(DefaultDepth(d, screen)), ZPixmap,
                               nullptr, &shm_, static_cast<unsigned>(r.w), static_cast<unsigned>(r.h));
        if (!img_) return;
        shm_.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(img_->bytes_per_line) * static_cast<size_t>(img_->height),
                            IPC_CREAT | 0600);
        if (shm_.shmid < 0) return;
        shm_.shmaddr = img_->data = static_cast<char*>(shmat(shm_.shmid, nullptr, 0));
        shm_.readOnly = False;
        ok_ = XShmAttach(d, &shm_) != 0;
        XSync(d, False);
        shmctl(shm_.shmid, IPC_RMID, nullptr);  // gone once both sides detach
    }
    ~Grabber() {
        if (ok_) XShmDetach(d_, &shm_);
        if (img_) XDestroyImage(img_);
        if (shm_.shmaddr) shmdt(shm_.shmaddr);
    }
    bool ok() const { return ok_; }
    // The area now, as bytes.
    const std::string& grab() {
        read();
        return last_read();
    }
    // Reads the area; whether it differs from `from`.
    bool differs(const std::string& from) {
        read();
        return std::memcmp(img_->data, from.data(), from.size()) != 0;
    }
    // The area as the last read found it (no new read).
    const std::string& last_read() {
        last_.assign(img_->data, static_cast<size_t>(img_->bytes_per_line) * static_cast<size_t>(img_->height));
        return last_;
    }
    // The request number of the last read: events the server sent with a
    // lower number came from what it did before that read.
    unsigned long last_request() const { return request_; }
    void write_ppm(const std::filesystem::path& p) {
        grab();
        write_ppm(p, last_);
    }
    // A frame as grab() returned it.
    void write_ppm(const std::filesystem::path& p, const std::string& frame) {
        if (frame.size() != static_cast<size_t>(img_->bytes_per_line) * static_cast<size_t>(img_->height)) return;
        const std::string keep(img_->data, frame.size());
        std::memcpy(img_->data, frame.data(), frame.size());
        FILE* f = std::fopen(p.c_str(), "wb");
        if (!f) return;
        std::fprintf(f, "P6\n%d %d\n255\n", r_.w, r_.h);
        for (int y = 0; y < r_.h; ++y)
            for (int x = 0; x < r_.w; ++x) {
                const unsigned long px = XGetPixel(img_, x, y);
                const unsigned char rgb[3] = {static_cast<unsigned char>(px >> 16), static_cast<unsigned char>(px >> 8),
                                              static_cast<unsigned char>(px)};
                std::fwrite(rgb, 1, 3, f);
            }
        std::fclose(f);
        std::memcpy(img_->data, keep.data(), keep.size());
    }

private:
    void read() {
        request_ = NextRequest(d_);
        XShmGetImage(d_, DefaultRootWindow(d_), img_, r_.x, r_.y, AllPlanes);
    }

    Display* d_;
    Rect r_;
    unsigned long request_ = 0;
    XShmSegmentInfo shm_{};
    XImage* img_ = nullptr;
    bool ok_ = false;
    std::string last_;
};

}  // namespace tovra::bench::x11
