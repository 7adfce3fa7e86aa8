// SPDX-License-Identifier: GPL-3.0-or-later
// The few window-system calls the program makes directly.
#pragma once

#include <tracel/framework/wnd.h>

#include <optional>
#include <vector>

struct INITCOMMONCONTROLSEX {
    DWORD dwSize;
    DWORD dwICC;
};
using LPINITCOMMONCONTROLSEX = INITCOMMONCONTROLSEX*;
inline constexpr DWORD ICC_WIN95_CLASSES = 0x000000FF;

// Qt's styles are always on; TRUE for a well-formed record.
BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* picce);
BOOL ShowWindow(HWND hWnd, int nCmdShow);
BOOL UpdateWindow(HWND hWnd);
BOOL GetClientRect(HWND hWnd, LPRECT lpRect);
void DragAcceptFiles(HWND hWnd, BOOL fAccept);
// Count of files (iFile 0xFFFFFFFF), length of a path without terminator (no
// buffer), or the number of characters copied: at most cch - 1 plus a NUL.
UINT DragQueryFileW(HDROP hDrop, UINT iFile, LPWSTR lpszFile, UINT cch);
void DragFinish(HDROP hDrop);
// A modal message box; MB_OK gives one OK button. Returns the button's id.
int MessageBoxW(HWND hWnd, LPCWSTR lpText, LPCWSTR lpCaption, UINT uType);

namespace tracel::fw {

// A drop handle for these paths, as a window receives it. Released by DragFinish.
HDROP CreateDrop(std::vector<CString> paths);
// Whether `drop` is alive (not yet released).
bool IsDropAlive(HDROP drop);
// Drops not released yet, for leak checks.
std::size_t LiveDropCount();
// Whether the lock of an indicator (ID_INDICATOR_CAPS, _NUM, _SCRL) is on,
// as the keyboard reports it: X11's indicators when running on X11 (or the
// tests' seam); nullopt when unknown.
std::optional<bool> QueryLockKeyState(UINT indicatorId);

}  // namespace tracel::fw
