// SPDX-License-Identifier: GPL-3.0-or-later
#include <tracel/framework/app.h>
#include <tracel/framework/testing.h>
#include <tracel/framework/texts.h>
#include <tracel/framework/winapi.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <algorithm>
#include <unordered_set>

#include "internal.h"

// Offers Win32-style free functions over the framework's windows and Qt. An HWND points to a
// window object, so the window calls check for null and forward to its methods. Dropped files are
// kept behind handles in one shared set: CreateDrop adds a handle, DragQueryFileW reads from it,
// and DragFinish removes and frees it. MessageBoxW passes its request to a replacement function
// when one is installed, and otherwise runs a modal QMessageBox and translates the pressed button
// into an ID.
struct TracelDrop {
    std::vector<CString> paths;
};

namespace tracel::fw {
namespace {

// Every drop handle alive; DragFinish and queries check here first, so a
// stale or doubly released handle is harmless.
std::unordered_set<HDROP>& LiveDrops() {
    static std::unordered_set<HDROP> drops;
    return drops;
}

}  // namespace

HDROP CreateDrop(std::vector<CString> paths) {
    // The set stores plain pointers and owns nothing; the drop lives until DragFinish deletes it.
    auto* drop = new TracelDrop{std::move(paths)};
    LiveDrops().insert(drop);
    return drop;
}

bool IsDropAlive(HDROP drop) {
    // Looks up the pointer's value without following it, so a handle already freed can be asked
    // about.
    return drop && LiveDrops().count(drop) != 0;
}

std::size_t LiveDropCount() {
    return LiveDrops().size();
}

}  // namespace tracel::fw

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* picce) {
    return picce && picce->dwSize == sizeof(INITCOMMONCONTROLSEX) ? TRUE : FALSE;
}

BOOL ShowWindow(HWND hWnd, int nCmdShow) {
    // The result tells whether the window was visible before the call, not whether the call
    // worked.
    return hWnd ? hWnd->ShowWindow(nCmdShow) : FALSE;
}

BOOL UpdateWindow(HWND hWnd) {
    if (!hWnd) return FALSE;
    hWnd->UpdateWindow();
    return TRUE;
}

BOOL GetClientRect(HWND hWnd, LPRECT lpRect) {
    if (!hWnd || !lpRect) return FALSE;
    hWnd->GetClientRect(lpRect);
    return TRUE;
}

void DragAcceptFiles(HWND hWnd, BOOL fAccept) {
    if (hWnd) hWnd->DragAcceptFiles(fAccept);
}

UINT DragQueryFileW(HDROP hDrop, UINT iFile, LPWSTR lpszFile, UINT cch) {
    if (!tracel::fw::IsDropAlive(hDrop)) return 0;
    const auto& paths = hDrop->paths;
    // This index asks for the number of files instead of a path.
    if (iFile == 0xFFFFFFFFu) return static_cast<UINT>(paths.size());
    if (iFile >= paths.size()) return 0;
    const CString& path = paths[iFile];
    const UINT length = static_cast<UINT>(path.GetLength());
    // Without a buffer the answer is the path's length, not counting the terminator, so the caller
    // needs room for one more.
    if (!lpszFile) return length;
    // With a size of 0, the cch - 1 below would wrap round to a huge count.
    if (cch == 0) return 0;
    // A path of 10 units in a buffer of 5 is cut to 4 plus the terminator, and 4 is returned.
    const UINT n = std::min(length, cch - 1);
    std::copy_n(path.GetString(), n, lpszFile);
    lpszFile[n] = u'\0';
    return n;
}

void DragFinish(HDROP hDrop) {
    if (!tracel::fw::IsDropAlive(hDrop)) return;
    tracel::fw::LiveDrops().erase(hDrop);
    delete hDrop;
}

int MessageBoxW(HWND hWnd, LPCWSTR lpText, LPCWSTR lpCaption, UINT uType) {
    tracel::fw::MessageBoxRequest request{
        hWnd, CString(lpText),
        lpCaption ? CString(lpCaption) : CString(tracel::fw::text::kErrorCaption), uType};
    // Comes before the application check, so a replacement also answers where no QApplication
    // exists.
    if (tracel::fw::Seams::messageBox) return tracel::fw::Seams::messageBox(request);
    // QMessageBox needs a QApplication; under a plain QCoreApplication the question counts as
    // cancelled.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return IDCANCEL;

    QMessageBox box(hWnd ? hWnd->GetSafeWidget() : nullptr);
    box.setWindowTitle(tracel::fw::ToQString(request.caption));
    box.setText(tracel::fw::ToQString(request.text));
    // Keeps text that looks like markup from being rendered as such.
    box.setTextFormat(Qt::PlainText);
    switch (uType & MB_ICONMASK) {
        case MB_ICONERROR:
            box.setIcon(QMessageBox::Critical);
            break;
        case MB_ICONQUESTION:
            box.setIcon(QMessageBox::Question);
            break;
        case MB_ICONWARNING:
            box.setIcon(QMessageBox::Warning);
            break;
        case MB_ICONINFORMATION:
            box.setIcon(QMessageBox::Information);
            break;
        default:
            box.setIcon(QMessageBox::NoIcon);
            break;
    }
    struct Choice {
        QPushButton* button;
        int id;
    };
    std::vector<Choice> choices;
    auto add = [&](const char16_t* text, QMessageBox::ButtonRole role, int id) {
        // The button pointer is kept because the result is found by comparing it with
        // clickedButton.
        choices.push_back({box.addButton(QString::fromUtf16(text), role), id});
    };
    switch (uType & MB_TYPEMASK) {
        case MB_OKCANCEL:
            add(tracel::fw::text::kOk, QMessageBox::AcceptRole, IDOK);
            add(tracel::fw::text::kCancel, QMessageBox::RejectRole, IDCANCEL);
            break;
        case MB_YESNOCANCEL:
            add(tracel::fw::text::kYes, QMessageBox::YesRole, IDYES);
            add(tracel::fw::text::kNo, QMessageBox::NoRole, IDNO);
            add(tracel::fw::text::kCancel, QMessageBox::RejectRole, IDCANCEL);
            break;
        case MB_YESNO:
            add(tracel::fw::text::kYes, QMessageBox::YesRole, IDYES);
            add(tracel::fw::text::kNo, QMessageBox::NoRole, IDNO);
            break;
        // Types not listed get a single OK button, so choices is never empty and front() below is
        // valid.
        default:
            add(tracel::fw::text::kOk, QMessageBox::AcceptRole, IDOK);
            break;
    }
    box.setDefaultButton(choices.front().button);
    box.exec();
    for (const Choice& c : choices) {
        if (box.clickedButton() == c.button) return c.id;
    }
    // Closed by Escape or the window button.
    return (uType & MB_TYPEMASK) == MB_OK ? IDOK : IDCANCEL;
}
