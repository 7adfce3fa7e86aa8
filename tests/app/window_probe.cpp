// SPDX-License-Identifier: GPL-3.0-or-later
// Looks at a window of the real program on an X display, for the test that
// runs the binary under Xvfb:
//   window_probe capture WINDOW OUT.png   saves the window; fails when blank
//   window_probe drawing WINDOW PHOTO     finds, pixel for pixel, the
//                                         grayscale drawing of PHOTO in it
//   window_probe allows WINDOW ACTION     whether the window manager allows
//                                         _NET_WM_ACTION_<ACTION> on it
// WINDOW is a window id, or "root" for the whole screen.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tracel/drawing_sequence.h"
#include "tracel/encoder_lookup.h"
#include "tracel/image_objects.h"
#include "tracel/raster_access.h"
#include "tracel/utf16.h"

// Xlib last: it defines Status and other plain words as macros.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

// The window's pixels as 0xRRGGBB, rows top to bottom.
struct Shot {
    // Both sizes stay 0 until Capture fills them, and then they match the window it read.
    int width = 0;
    int height = 0;
    // Holds width * height entries, row after row without padding.
    std::vector<std::uint32_t> rgb;
    // Nothing checks the range, so callers keep x below width and y below height. In a shot 100
    // wide, (3, 2) is entry 203.
    std::uint32_t At(int x, int y) const {
        return rgb[std::size_t(y) * std::size_t(width) + std::size_t(x)];
    }
};

// Counts the zero bits below the mask's lowest set bit: 0xFF00 gives 8. A mask of 0 gives 0, where
// the loop would otherwise never end.
int Shift(unsigned long mask) {
    int s = 0;
    while (mask != 0 && (mask & 1) == 0) {
        mask >>= 1;
        ++s;
    }
    return s;
}

// Base 0 lets strtoul take an id in decimal or as 0x hex; text that is no number gives 0.
Window WindowNamed(Display* display, const char* text) {
    if (std::string(text) == "root") return DefaultRootWindow(display);
    return static_cast<Window>(std::strtoul(text, nullptr, 0));
}

// Opens a connection of its own and closes it on every return. On false the shot is left as it
// was.
bool Capture(const char* windowText, Shot& shot) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "window_probe: no display\n");
        return false;
    }
    const Window window = WindowNamed(display, windowText);
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, window, &attributes)) {
        XCloseDisplay(display);
        return false;
    }
    // ZPixmap keeps each pixel's bits together, so XGetPixel returns one value that the colour
    // masks can be applied to.
    XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (!image) {
        XCloseDisplay(display);
        return false;
    }
    shot.width = attributes.width;
    shot.height = attributes.height;
    shot.rgb.resize(std::size_t(shot.width) * std::size_t(shot.height));
    // Where each colour sits in a pixel depends on the visual, so the shifts come from the image's
    // own masks.
    const int rs = Shift(image->red_mask), gs = Shift(image->green_mask),
              bs = Shift(image->blue_mask);
    for (int y = 0; y < shot.height; ++y) {
        for (int x = 0; x < shot.width; ++x) {
            const unsigned long p = XGetPixel(image, x, y);
            // Masking comes before shifting and drops bits outside the channel. With 8-bit
            // channels and red on top, 0x336699 splits into 0x33, 0x66 and 0x99.
            const auto r = static_cast<std::uint32_t>((p & image->red_mask) >> rs);
            const auto g = static_cast<std::uint32_t>((p & image->green_mask) >> gs);
            const auto b = static_cast<std::uint32_t>((p & image->blue_mask) >> bs);
            shot.rgb[std::size_t(y) * std::size_t(shot.width) + std::size_t(x)] =
                r << 16 | g << 8 | b;
        }
    }
    // Frees the pixel data together with the image structure.
    XDestroyImage(image);
    XCloseDisplay(display);
    return true;
}

bool SavePng(const Shot& shot, const char* path) {
    Gdiplus::Bitmap bitmap(shot.width, shot.height, Gdiplus::PixelFormat24bppRGB);
    {
        // The inner block ends the lock's life before the bitmap is encoded below.
        tracel::WholeImageLock24 lock(bitmap, UINT(shot.width), UINT(shot.height));
        if (!lock.ok()) return false;
        for (int y = 0; y < shot.height; ++y) {
            // Rows are found by the stride, since they may be padded: 5 pixels take 15 bytes but a
            // row is a multiple of 4. The signed offset also suits a negative stride.
            std::uint8_t* row = lock.scan0() + std::ptrdiff_t(y) * lock.stride();
            for (int x = 0; x < shot.width; ++x) {
                const std::uint32_t c = shot.At(x, y);
                // This format stores blue first, and each cast keeps the low byte: 0x336699 is
                // written as 99, 66, 33.
                row[3 * x] = static_cast<std::uint8_t>(c);
                row[3 * x + 1] = static_cast<std::uint8_t>(c >> 8);
                row[3 * x + 2] = static_cast<std::uint8_t>(c >> 16);
            }
        }
    }
    Gdiplus::CLSID png{};
    if (tracel::FindEncoderByMimeType(u"image/png", &png) < 0) return false;
    const std::u16string name = tracel::Utf8ToUtf16(path);
    return GdipSaveImageToFile(bitmap.GetNativeImage(), name.c_str(), &png, nullptr) == Gdiplus::Ok;
}

// Returns 0 for a window with something in it, 2 when the capture or the save fails, and 3 for a
// blank one. The picture is saved before the colours are judged, so a blank window leaves its PNG
// too.
int CaptureCommand(const char* window, const char* out) {
    Shot shot;
    if (!Capture(window, shot) || !SavePng(shot, out)) return 2;
    const std::set<std::uint32_t> colours(shot.rgb.begin(), shot.rgb.end());
    std::printf("window %dx%d, %zu colours, saved %s\n", shot.width, shot.height, colours.size(),
                out);
    // Blank means fewer than 8 distinct colours: 7 give 3, 8 give 0.
    return colours.size() >= 8 ? 0 : 3;
}

// Makes the expected drawing in this process, then tries it at each offset in the captured window.
// Returns 0 when found, 1 when absent, 2 when the photo or the window cannot be read.
int DrawingCommand(const char* window, const char* photo) {
    const std::u16string name = tracel::Utf8ToUtf16(photo);
    Gdiplus::Bitmap drawing(name.c_str());
    if (drawing.GetLastStatus() != Gdiplus::Ok ||
        tracel::ApplyDrawingSteps(drawing, tracel::RenderMode::Grayscale) != Gdiplus::Ok)
        return 2;
    const int w = static_cast<int>(drawing.GetWidth()), h = static_cast<int>(drawing.GetHeight());
    // Packed as Shot packs its pixels, so the two compare as plain integers.
    std::vector<std::uint32_t> expected(std::size_t(w) * std::size_t(h));
    {
        tracel::WholeImageLock24 lock(drawing, UINT(w), UINT(h));
        if (!lock.ok()) return 2;
        for (int y = 0; y < h; ++y) {
            const std::uint8_t* row = lock.scan0() + std::ptrdiff_t(y) * lock.stride();
            for (int x = 0; x < w; ++x)
                expected[std::size_t(y) * std::size_t(w) + std::size_t(x)] =
                    std::uint32_t(row[3 * x + 2]) << 16 | std::uint32_t(row[3 * x + 1]) << 8 |
                    row[3 * x];
        }
    }
    Shot shot;
    if (!Capture(window, shot)) return 2;
    // The bounds keep the whole drawing inside the window, and so At in range: 300 rows in a
    // window of 600 try offsets 0 to 300. A drawing larger than the window is tried nowhere and
    // reported as absent.
    for (int oy = 0; oy + h <= shot.height; ++oy) {
        for (int ox = 0; ox + w <= shot.width; ++ox) {
            bool same = true;
            // Testing same in both loops leaves an offset at its first differing pixel.
            for (int y = 0; y < h && same; ++y)
                for (int x = 0; x < w && same; ++x)
                    same = shot.At(ox + x, oy + y) ==
                           expected[std::size_t(y) * std::size_t(w) + std::size_t(x)];
            if (same) {
                std::printf("the %dx%d drawing is at (%d, %d) of the window\n", w, h, ox, oy);
                return 0;
            }
        }
    }
    std::printf("the %dx%d drawing is nowhere in the %dx%d window\n", w, h, shot.width,
                shot.height);
    return 1;
}

// The window manager lists the actions it allows in _NET_WM_ALLOWED_ACTIONS.
int AllowsCommand(const char* windowText, const char* action) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return 2;
    const Window window = WindowNamed(display, windowText);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // False creates an atom that does not exist yet, so wanted is a real atom even for an action
    // nobody has named.
    const Atom property = XInternAtom(display, "_NET_WM_ALLOWED_ACTIONS", False);
    const Atom wanted =
        XInternAtom(display, (std::string("_NET_WM_ACTION_") + action).c_str(), False);
    // 2 stands until the list has been read, 1 means it was read without the action, and 0 that
    // the action is in it.
    int code = 2;
    // The length counts 32-bit units, so up to 64 atoms are read. A window without the property
    // gives format 0 and keeps code 2.
    if (XGetWindowProperty(display, window, property, 0, 64, False, XA_ATOM, &type, &format, &count,
                           &after, &data) == Success &&
        data && format == 32) {
        code = 1;
        // Xlib hands out format 32 data as an array of C longs, also where a long has 64 bits,
        // which is the size of Atom.
        const auto* atoms = reinterpret_cast<const Atom*>(data);
        std::printf("allowed:");
        // The loop goes on after a match so that the whole list is printed.
        for (unsigned long i = 0; i < count; ++i) {
            char* name = XGetAtomName(display, atoms[i]);
            std::printf(" %s", name ? name : "?");
            if (name) XFree(name);
            if (atoms[i] == wanted) code = 0;
        }
        std::printf("\n");
    }
    if (data) XFree(data);
    XCloseDisplay(display);
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: window_probe capture|drawing|allows WINDOW FILE|ACTION\n");
        return 2;
    }
    // GDI+ must be running before a command makes a bitmap. The commands' bitmaps are locals, gone
    // before the shutdown below.
    ULONG_PTR token = 0;
    Gdiplus::GdiplusStartupInput input;
    GdiplusStartup(&token, &input, nullptr);
    const std::string command = argv[1];
    // Stays 2 when no command matches.
    int code = 2;
    if (command == "capture") code = CaptureCommand(argv[2], argv[3]);
    if (command == "drawing") code = DrawingCommand(argv[2], argv[3]);
    if (command == "allows") code = AllowsCommand(argv[2], argv[3]);
    GdiplusShutdown(token);
    return code;
}
