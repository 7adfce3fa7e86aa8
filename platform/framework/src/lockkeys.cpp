// SPDX-License-Identifier: GPL-3.0-or-later
#include <tracel/framework/testing.h>
#include <tracel/framework/winapi.h>

#include <QGuiApplication>

#include "internal.h"

#ifdef TRACEL_FRAMEWORK_HAVE_X11
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#endif

namespace tracel::fw {

// Qt reports no lock state. On X11 the keyboard's named indicators tell it;
// on other platforms (Wayland, offscreen) it is unknown and the panes stay empty.
std::optional<bool> QueryLockKeyState(UINT indicatorId) {
    // A function set in this seam gives the whole answer, ahead of any platform check, so it works
    // without an X display.
    if (Seams::lockKeyState) return Seams::lockKeyState(indicatorId);
#ifdef TRACEL_FRAMEWORK_HAVE_X11
    auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    // The cast yields null with no application object and also with a plain QCoreApplication; in
    // both cases the state is unknown.
    if (!gui || QGuiApplication::platformName() != QLatin1String("xcb")) return std::nullopt;
    auto* x11 = gui->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->display()) return std::nullopt;
    const char* name = nullptr;
    switch (indicatorId) {
        case ID_INDICATOR_CAPS:
            name = "Caps Lock";
            break;
        case ID_INDICATOR_NUM:
            name = "Num Lock";
            break;
        case ID_INDICATOR_SCRL:
            name = "Scroll Lock";
            break;
        default:
            return std::nullopt;
    }
    Display* display = x11->display();
    // With True, XInternAtom only looks the name up and creates nothing. None then means that no
    // client or server has defined it, which is reported as unknown, not as off.
    Atom atom = XInternAtom(display, name, True);
    if (atom == None) return std::nullopt;
    Bool on = False;
    // A failed query also gives nullopt, so false always means a lamp that was found and is off.
    if (!XkbGetNamedIndicator(display, atom, nullptr, &on, nullptr, nullptr)) return std::nullopt;
    return on != False;
#else
    (void)indicatorId;
    return std::nullopt;
#endif
}

namespace detail {

// XFlush writes out the request buffer without waiting for replies.
void FlushDisplay() {
#ifdef TRACEL_FRAMEWORK_HAVE_X11
    auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!gui || QGuiApplication::platformName() != QLatin1String("xcb")) return;
    if (auto* x11 = gui->nativeInterface<QNativeInterface::QX11Application>()) {
        if (x11->display()) XFlush(x11->display());
    }
#endif
}

}  // namespace detail

}  // namespace tracel::fw
