// SPDX-License-Identifier: GPL-3.0-or-later
// Basic types, constants and geometry of the framework. WCHAR, UINT, INT, BOOL,
// BYTE and HDC come from the surface both layers share, so they agree.
#pragma once

#include <tracel/resource.h>
#include <tracel/surface.h>

#include <climits>
#include <cstdint>

// Supplies the Windows-style vocabulary that the framework headers build on: fixed-width integer
// aliases, style and message constants, colour packing, and geometry types. The C++ classes CSize,
// CPoint and CRect derive from the plain structs without adding data, so they can be passed
// wherever the structs are expected. Window creation settings travel in a CREATESTRUCT. CWnd is
// only declared here because HWND needs no more than a pointer to it.
class CWnd;

using DWORD = std::uint32_t;
using WORD = std::uint16_t;
using LONG = std::int32_t;
using LPVOID = void*;
using INT_PTR = std::intptr_t;
using UINT_PTR = std::uintptr_t;
using LRESULT = std::intptr_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using TCHAR = WCHAR;
using LPWSTR = WCHAR*;
using LPCWSTR = const WCHAR*;
using LPTSTR = WCHAR*;
using LPCTSTR = const WCHAR*;
using COLORREF = DWORD;
using HWND = CWnd*;  // a window's handle is the window object itself

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// Red takes the lowest byte and the top byte stays zero: RGB(0x12, 0x34, 0x56) is 0x00563412, the
// reverse of the usual RRGGBB order.
constexpr COLORREF RGB(BYTE r, BYTE g, BYTE b) {
    return static_cast<COLORREF>(r) | (static_cast<COLORREF>(g) << 8) |
           (static_cast<COLORREF>(b) << 16);
}
constexpr BYTE GetRValue(COLORREF c) {
    return static_cast<BYTE>(c & 0xFF);
}
// For 0x00563412 the shift gives 0x5634 and the mask leaves 0x34.
constexpr BYTE GetGValue(COLORREF c) {
    return static_cast<BYTE>((c >> 8) & 0xFF);
}
constexpr BYTE GetBValue(COLORREF c) {
    return static_cast<BYTE>((c >> 16) & 0xFF);
}

// Messages with handlers in message maps.
inline constexpr UINT WM_CREATE = 0x0001;
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_ERASEBKGND = 0x0014;
inline constexpr UINT WM_COMMAND = 0x0111;
inline constexpr UINT WM_DROPFILES = 0x0233;

// Window styles.
inline constexpr DWORD WS_OVERLAPPED = 0x00000000;
inline constexpr DWORD WS_POPUP = 0x80000000;
inline constexpr DWORD WS_CHILD = 0x40000000;
inline constexpr DWORD WS_VISIBLE = 0x10000000;
inline constexpr DWORD WS_BORDER = 0x00800000;
// Contains the WS_BORDER bit, so a test for a caption must compare the whole mask, not just check
// for a nonzero result.
inline constexpr DWORD WS_CAPTION = 0x00C00000;
inline constexpr DWORD WS_SYSMENU = 0x00080000;
inline constexpr DWORD WS_THICKFRAME = 0x00040000;
inline constexpr DWORD WS_MINIMIZEBOX = 0x00020000;
inline constexpr DWORD WS_MAXIMIZEBOX = 0x00010000;
// Equals WS_CAPTION, WS_SYSMENU, WS_THICKFRAME, WS_MINIMIZEBOX and WS_MAXIMIZEBOX combined.
inline constexpr DWORD WS_OVERLAPPEDWINDOW = 0x00CF0000;
inline constexpr DWORD FWS_ADDTOTITLE = 0x00008000;
// The same bit as FWS_ADDTOTITLE; its meaning depends on whether the style belongs to a frame or a
// bar.
inline constexpr DWORD CBRS_ALIGN_BOTTOM = 0x00008000;
inline constexpr DWORD CBRS_BORDER_TOP = 0x00000200;
inline constexpr DWORD CBRS_BOTTOM = CBRS_ALIGN_BOTTOM | CBRS_BORDER_TOP;
inline constexpr DWORD AFX_WS_DEFAULT_VIEW = WS_CHILD | WS_VISIBLE | WS_BORDER;

// ShowWindow commands.
inline constexpr int SW_HIDE = 0;
// The show commands are plain values to compare for equality, not flags: 3 is not a mix of 1 and
// 2.
inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr int SW_SHOWMINIMIZED = 2;
inline constexpr int SW_SHOWMAXIMIZED = 3;
inline constexpr int SW_SHOW = 5;
inline constexpr int SW_MINIMIZE = 6;
inline constexpr int SW_RESTORE = 9;

// Message box styles.
inline constexpr UINT MB_OK = 0x00000000;
inline constexpr UINT MB_OKCANCEL = 0x00000001;
inline constexpr UINT MB_YESNOCANCEL = 0x00000003;
inline constexpr UINT MB_YESNO = 0x00000004;
// The low four bits hold one button choice as a number. Mask first, then compare: MB_YESNOCANCEL
// (3) also has the bit of MB_OKCANCEL (1).
inline constexpr UINT MB_TYPEMASK = 0x0000000F;
inline constexpr UINT MB_ICONERROR = 0x00000010;
inline constexpr UINT MB_ICONQUESTION = 0x00000020;
inline constexpr UINT MB_ICONWARNING = 0x00000030;
inline constexpr UINT MB_ICONINFORMATION = 0x00000040;
// Icons are numbers too: MB_ICONWARNING (0x30) has the bits of both MB_ICONERROR and
// MB_ICONQUESTION.
inline constexpr UINT MB_ICONMASK = 0x000000F0;

// Mapping modes: only device units exist here.
inline constexpr int MM_TEXT = 1;

struct tagRECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};
using RECT = tagRECT;
using LPRECT = RECT*;
using LPCRECT = const RECT*;

struct tagSIZE {
    LONG cx;
    LONG cy;
};
using SIZE = tagSIZE;

struct tagPOINT {
    LONG x;
    LONG y;
};
using POINT = tagPOINT;

class CSize : public SIZE {
  public:
    constexpr CSize() : SIZE{0, 0} {}
    constexpr CSize(LONG x, LONG y) : SIZE{x, y} {}
    constexpr CSize(const SIZE& s) : SIZE{s.cx, s.cy} {}  // NOLINT: implicit like the original
    friend constexpr bool operator==(const CSize& a, const CSize& b) {
        return a.cx == b.cx && a.cy == b.cy;
    }
};

class CPoint : public POINT {
  public:
    constexpr CPoint() : POINT{0, 0} {}
    constexpr CPoint(LONG px, LONG py) : POINT{px, py} {}
    constexpr CPoint(const POINT& p) : POINT{p.x, p.y} {}  // NOLINT
    friend constexpr bool operator==(const CPoint& a, const CPoint& b) {
        return a.x == b.x && a.y == b.y;
    }
};

class CRect : public RECT {
  public:
    constexpr CRect() : RECT{0, 0, 0, 0} {}
    constexpr CRect(LONG l, LONG t, LONG r, LONG b) : RECT{l, t, r, b} {}
    constexpr CRect(const RECT& r) : RECT{r.left, r.top, r.right, r.bottom} {}  // NOLINT
    // The right and bottom edges are exclusive: CRect(10, 20, 110, 70) is 100 wide and 50 high.
    // Nothing is normalized, so swapped edges give a negative size.
    constexpr LONG Width() const { return right - left; }
    constexpr LONG Height() const { return bottom - top; }
    constexpr CSize Size() const { return {Width(), Height()}; }
    // The pointer refers to this rectangle itself, so a function that fills an LPRECT writes
    // straight into it.
    operator LPRECT() { return this; }         // NOLINT
    operator LPCRECT() const { return this; }  // NOLINT
    friend constexpr bool operator==(const CRect& a, const CRect& b) {
        return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
    }
};

// Sizes passed to a window at creation, and the window may change in PreCreateWindow.
inline constexpr int CW_USEDEFAULT = INT_MIN;
// Height comes before width and y before x, which matters for positional initialization. The style
// field is signed, so a style with WS_POPUP, the top bit, reads as negative; convert it to DWORD
// before comparing.
struct CREATESTRUCT {
    LPVOID lpCreateParams = nullptr;
    CWnd* hwndParent = nullptr;
    UINT hMenu = 0;  // menu resource id of a frame
    int cy = CW_USEDEFAULT;
    int cx = CW_USEDEFAULT;
    int y = CW_USEDEFAULT;
    int x = CW_USEDEFAULT;
    LONG style = 0;
    LPCWSTR lpszName = nullptr;
    LPCWSTR lpszClass = nullptr;
    DWORD dwExStyle = 0;
};
using LPCREATESTRUCT = CREATESTRUCT*;

// The drop of one or more files on a window; see DragQueryFileW.
struct TracelDrop;
using HDROP = TracelDrop*;
