// SPDX-License-Identifier: GPL-3.0-or-later
// A second X client that drops a file on a window as a file manager does
// (XDND, text/uri-list), for the test that runs the real program under Xvfb:
//   xdnd_drop WINDOW FILE SECONDS
// Exits 0 when the window took the drop and said it finished within SECONDS,
// 1 when it refused or kept the source waiting, 2 on a usage or X error.
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

// Xlib last: it defines Status and other plain words as macros.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

using Clock = std::chrono::steady_clock;

// What one drag shares: the connection, both windows, the data offered and the protocol's atoms.
// main fills it in before Drop, and the helpers only read it.
struct Session {
    Display* display = nullptr;
    Window source = 0;
    Window target = 0;
    std::string uriList;
    Atom selection = 0, uriListType = 0, enter = 0, position = 0, status = 0, drop = 0,
         finished = 0, leave = 0, actionCopy = 0, aware = 0;
};

// "file:///a%20b.png\r\n": every byte but the unreserved ones percent-encoded.
std::string FileUri(const char* path) {
    std::string uri = "file://";
    for (const char* p = path; *p; ++p) {
        // As a plain char, a byte above 0x7F could be negative, which isalnum does not take.
        // Unsigned, 0xE3 becomes %E3.
        const auto c = static_cast<unsigned char>(*p);
        if (std::isalnum(c) || std::strchr("/-._~", c)) {
            uri += static_cast<char>(c);
        } else {
            // Room for the percent sign, two digits and the terminating null.
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            uri += hex;
        }
    }
    return uri + "\r\n";
}

// The first data word is the source window in each XDND message sent here, telling the target whom
// to answer; l1 to l4 depend on the message type.
void SendToTarget(Session& s, Atom type, long l1, long l2, long l3, long l4) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.display = s.display;
    event.xclient.window = s.target;
    event.xclient.message_type = type;
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(s.source);
    event.xclient.data.l[1] = l1;
    event.xclient.data.l[2] = l2;
    event.xclient.data.l[3] = l3;
    event.xclient.data.l[4] = l4;
    // With an empty event mask the server delivers the event to the client that created the target
    // window.
    XSendEvent(s.display, s.target, False, NoEventMask, &event);
    XFlush(s.display);
}

// The target asks for the dragged data while it decides and when it drops.
void AnswerSelectionRequest(Session& s, const XSelectionRequestEvent& request) {
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.display = request.display;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.time = request.time;
    // None tells the requestor it was refused; it is replaced only when the data has been stored.
    reply.xselection.property = None;
    if (request.selection == s.selection && request.target == s.uriListType) {
        // An older requestor may name no property; the target atom then serves as the name.
        const Atom property = request.property != None ? request.property : request.target;
        // The data must be in place before the notification goes out, since the requestor reads it
        // on that event.
        XChangeProperty(s.display, request.requestor, property, s.uriListType, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(s.uriList.data()),
                        static_cast<int>(s.uriList.size()));
        reply.xselection.property = property;
    }
    XSendEvent(s.display, request.requestor, False, NoEventMask, &reply);
    XFlush(s.display);
}

// Serves the selection until a client message of `type` arrives for the
// source; false when `deadline` passes first.
bool WaitForMessage(Session& s, Atom type, Clock::time_point deadline, XClientMessageEvent& got) {
    // Client messages of other types are dropped here. Requests for the data are answered
    // meanwhile, because the target may need it before it can send the message awaited.
    while (Clock::now() < deadline) {
        // XNextEvent blocks on an empty queue, so it is called only when an event is pending;
        // otherwise the deadline could pass unnoticed.
        while (XPending(s.display) > 0) {
            XEvent event;
            XNextEvent(s.display, &event);
            if (event.type == SelectionRequest) AnswerSelectionRequest(s, event.xselectionrequest);
            if (event.type == ClientMessage && event.xclient.message_type == type) {
                got = event.xclient;
                return true;
            }
        }
        struct timespec pause {
            0, 5'000'000
        };
        nanosleep(&pause, nullptr);
    }
    return false;
}

// The server's time now, which owning a selection wants.
Time ServerTime(Session& s) {
    // Must come before the property change: without this mask no PropertyNotify arrives and the
    // loop below waits forever.
    XSelectInput(s.display, s.source, PropertyChangeMask);
    const unsigned char nothing = 0;
    // Appending zero bytes leaves the name's content alone but still raises a PropertyNotify,
    // which carries the server's time.
    XChangeProperty(s.display, s.source, XA_WM_NAME, XA_STRING, 8, PropModeAppend, &nothing, 0);
    XEvent event;
    do {
        XNextEvent(s.display, &event);
    } while (event.type != PropertyNotify);
    return event.xproperty.time;
}

// Plays the source's side in order: check the version, own the selection, enter, position, wait
// for the status, drop, wait for the finish. Returns 0 when accepted, otherwise 1.
int Drop(Session& s, double seconds) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    long version = 0;
    // XdndAware holds the highest protocol version the window speaks. Without it version stays 0
    // and the drop is given up below.
    if (XGetWindowProperty(s.display, s.target, s.aware, 0, 1, False, XA_ATOM, &type, &format,
                           &count, &after, &data) == Success &&
        data && count == 1)
        version = *reinterpret_cast<long*>(data);
    if (data) XFree(data);
    if (version < 3) {
        std::printf("the window does not take drops (XdndAware %ld)\n", version);
        return 1;
    }
    // The lower of both sides' versions is used: a window announcing 4 gets 4, one announcing 6
    // gets 5.
    if (version > 5) version = 5;

    const Time now = ServerTime(s);
    // Ownership comes before the first message, as the target may ask for the data as soon as the
    // drag enters.
    XSetSelectionOwner(s.display, s.selection, s.source, now);
    int x = 0, y = 0;
    Window child = 0;
    XWindowAttributes attributes{};
    XGetWindowAttributes(s.display, s.target, &attributes);
    // Positions are sent in root coordinates, so the window's centre is translated: 200x100 at
    // (300, 400) gives (400, 450).
    XTranslateCoordinates(s.display, s.target, DefaultRootWindow(s.display), attributes.width / 2,
                          attributes.height / 2, &x, &y, &child);

    // One deadline covers both waits, so a slow status leaves less time for the finish.
    const auto deadline = Clock::now() + std::chrono::milliseconds(long(seconds * 1000));
    // The version goes in the top byte: 5 gives 0x05000000. The lowest bit stays 0, meaning the
    // types fit in this message, here just one.
    SendToTarget(s, s.enter, version << 24, static_cast<long>(s.uriListType), 0, 0);
    // x takes the upper 16 bits and y the lower: (400, 450) is 0x019001C2.
    SendToTarget(s, s.position, 0, long(x) << 16 | long(y), static_cast<long>(now),
                 static_cast<long>(s.actionCopy));
    XClientMessageEvent answer{};
    if (!WaitForMessage(s, s.status, deadline, answer)) {
        std::printf("no answer to the drag's position\n");
        return 1;
    }
    // Bit 0 of the status says whether the target would take a drop here. If not, the leave
    // message ends the drag on its side.
    if ((answer.data.l[1] & 1) == 0) {
        SendToTarget(s, s.leave, 0, 0, 0, 0);
        std::printf("the window refused the drop\n");
        return 1;
    }
    // Taken before the drop is sent, so the time printed leaves out the wait for the status.
    const auto dropped = Clock::now();
    SendToTarget(s, s.drop, 0, static_cast<long>(now), 0, 0);
    if (!WaitForMessage(s, s.finished, deadline, answer)) {
        std::printf("the drop was not finished within %.1f s: the source is held\n", seconds);
        return 1;
    }
    const double took = std::chrono::duration<double>(Clock::now() - dropped).count();
    // The finished message has an accepted bit only from version 5 on; before that, its arrival
    // counts as acceptance.
    const bool accepted = version < 5 || (answer.data.l[1] & 1) != 0;
    std::printf("drop %s, finished after %.3f s\n", accepted ? "accepted" : "refused", took);
    return accepted ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: xdnd_drop WINDOW FILE SECONDS\n");
        return 2;
    }
    Session s;
    s.display = XOpenDisplay(nullptr);
    if (!s.display) {
        std::fprintf(stderr, "xdnd_drop: no display\n");
        return 2;
    }
    s.target = static_cast<Window>(std::strtoul(argv[1], nullptr, 0));
    s.uriList = FileUri(argv[2]);
    // Never mapped, so it does not show; it exists to own the selection and receive the target's
    // answers.
    s.source = XCreateSimpleWindow(s.display, DefaultRootWindow(s.display), 0, 0, 1, 1, 0, 0, 0);
    auto atom = [&](const char* name) { return XInternAtom(s.display, name, False); };
    s.selection = atom("XdndSelection");
    s.uriListType = atom("text/uri-list");
    s.enter = atom("XdndEnter");
    s.position = atom("XdndPosition");
    s.status = atom("XdndStatus");
    s.drop = atom("XdndDrop");
    s.finished = atom("XdndFinished");
    s.leave = atom("XdndLeave");
    s.actionCopy = atom("XdndActionCopy");
    s.aware = atom("XdndAware");
    // atof gives 0 for text that is no number; the deadline has then passed at the first wait.
    const int code = Drop(s, std::atof(argv[3]));
    XDestroyWindow(s.display, s.source);
    XCloseDisplay(s.display);
    return code;
}
