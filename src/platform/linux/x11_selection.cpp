/*
 * Takes the X11 CLIPBOARD for one text and answers paste requests from a background thread. The
 * public function starts that thread and waits for a single bool through a promise. The thread
 * opens its own connection, creates a window, gets a server timestamp, claims the selection and
 * reports the outcome. It then stays in the request loop until another client takes the clipboard.
 * The window, atoms, text and timestamp stay with that thread, so no lock is needed.
 */
#include "platform/linux/x11_selection.hpp"

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "platform/linux/x11_common.hpp"
#include "util/thread.hpp"

// Xlib last: it defines Status as a macro.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#undef Status

namespace tovra::platform::linux_desktop {

namespace {

struct Atoms {
    Atom clipboard, targets, timestamp, utf8, text, plain, plain_utf8, hint, incr;
};

// Resolves the names once per connection, so that requests can be compared as plain atom values
// without a round trip each time. False as the last argument creates atoms the server does not
// know yet.
Atoms atoms_of(Display* d) {
    auto a = [d](const char* name) { return XInternAtom(d, name, False); };
    return {a("CLIPBOARD"), a("TARGETS"), a("TIMESTAMP"), a("UTF8_STRING"), a("TEXT"), a("text/plain"),
            a("text/plain;charset=utf-8"), a("x-kde-passwordManagerHint"), a("INCR")};
}

// The server time of a property change on our own window: ownership must
// be taken with a real timestamp, not CurrentTime.
Time server_time(Display* d, Window w) {
    Atom prop = XInternAtom(d, "_TOVRA_CLIPBOARD_TIME", False);
    unsigned char none = 0;
    // Appending zero bytes changes nothing in the property but still makes the server send a
    // PropertyNotify, which carries the time. The window must have PropertyChangeMask selected
    // beforehand, or the wait below would never end.
    XChangeProperty(d, w, prop, XA_STRING, 8, PropModeAppend, &none, 0);
    XEvent ev;
    XWindowEvent(d, w, PropertyChangeMask, &ev);
    return ev.xproperty.time;
}

// Answers one request; false when the target is not offered (property None).
bool answer(Display* d, const Atoms& at, const XSelectionRequestEvent& rq, Atom property, const std::string& text,
            bool hint, Time owned_at) {
    if (rq.target == at.targets) {
        std::vector<Atom> list = {at.targets, at.timestamp, at.utf8, XA_STRING, at.text, at.plain, at.plain_utf8};
        // The marker is listed under the same condition that lets the branch further down answer
        // it, so the offer and the answers agree.
        if (hint) list.push_back(at.hint);
        XChangeProperty(d, rq.requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(list.data()), static_cast<int>(list.size()));
        return true;
    }
    if (rq.target == at.timestamp) {
        // Xlib takes format 32 data as an array of long, even where long has 64 bits.
        long t = static_cast<long>(owned_at);
        XChangeProperty(d, rq.requestor, property, XA_INTEGER, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&t), 1);
        return true;
    }
    if (hint && rq.target == at.hint) {
        static const char secret[] = "secret";
        XChangeProperty(d, rq.requestor, property, at.hint, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(secret), 6);
        return true;
    }
    if (rq.target == at.utf8 || rq.target == XA_STRING || rq.target == at.text || rq.target == at.plain ||
        rq.target == at.plain_utf8) {
        // The property's type names the real encoding: STRING stays STRING, TEXT is answered as
        // UTF8_STRING because it leaves the choice to the owner, and the other targets are their
        // own type.
        Atom type = rq.target == XA_STRING ? XA_STRING : rq.target == at.text ? at.utf8 : rq.target;
        XChangeProperty(d, rq.requestor, property, type, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
        return true;
    }
    return false;
}

// Blocks in XNextEvent and returns when the clipboard is lost. Other events, such as property
// changes on the own window, are skipped.
void serve(Display* d, Window /*owner*/, const Atoms& at, const std::string& text, bool hint, Time owned_at) {
    for (;;) {
        XEvent ev;
        XNextEvent(d, &ev);
        if (ev.type == SelectionClear && ev.xselectionclear.selection == at.clipboard) return;
        if (ev.type != SelectionRequest) continue;
        const XSelectionRequestEvent& rq = ev.xselectionrequest;
        // An obsolete requestor names no property: the target serves as one.
        Atom property = rq.property == None ? rq.target : rq.property;
        // The property is written before the notification goes out, since the requestor reads it
        // on receiving the event. A refusal is answered too, with property None, so the requestor
        // is not left waiting.
        bool ok = rq.selection == at.clipboard && answer(d, at, rq, property, text, hint, owned_at);
        XEvent reply{};
        reply.xselection.type = SelectionNotify;
        reply.xselection.display = d;
        reply.xselection.requestor = rq.requestor;
        reply.xselection.selection = rq.selection;
        reply.xselection.target = rq.target;
        reply.xselection.property = ok ? property : None;
        reply.xselection.time = rq.time;
        XSendEvent(d, rq.requestor, False, NoEventMask, &reply);
        XFlush(d);
    }
}

}  // namespace

bool x11_own_clipboard_text(std::string text, bool secret_hint) {
    // Checked before a thread exists: 131072 bytes are accepted, 131073 are refused.
    if (text.size() > X11_OWN_TEXT_LIMIT) return false;
    // Shared between caller and thread, so the promise is still there for the thread to fulfil
    // when the caller has stopped waiting.
    auto taken = std::make_shared<std::promise<bool>>();
    auto result = taken->get_future();
    util::spawn_named("tovra-clip-owner", [text = std::move(text), secret_hint, taken] {
        // A requestor window can go away while its request is answered
        // (BadWindow): the connection's errors are ignored.
        Display* d = x11::open_display();
        if (!d) {
            taken->set_value(false);
            return;
        }
        Atoms at = atoms_of(d);
        XSetWindowAttributes attrs{};
        attrs.event_mask = PropertyChangeMask;
        // Never mapped: it exists to own the selection and to receive events. The event mask is
        // what lets server_time see its property change.
        Window w = XCreateWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, CopyFromParent, InputOnly,
                                 CopyFromParent, CWEventMask, &attrs);
        Time now = server_time(d, w);
        XSetSelectionOwner(d, at.clipboard, w, now);
        // XSetSelectionOwner reports no result, so the owner is read back to learn whether the
        // claim took effect.
        bool owned = XGetSelectionOwner(d, at.clipboard) == w;
        // Must come before serve, which returns only after the clipboard is lost; the caller would
        // otherwise run into its timeout.
        taken->set_value(owned);
        if (owned) serve(d, w, at, text, secret_hint, now);
        XDestroyWindow(d, w);
        XSync(d, False);
        x11::close_display(d);
    }).detach();
    // The owner thread answers as soon as it holds the clipboard (or failed).
    if (result.wait_for(std::chrono::seconds(5)) != std::future_status::ready) return false;
    return result.get();
}

}  // namespace tovra::platform::linux_desktop
