// SPDX-License-Identifier: GPL-3.0-or-later
// Framework internals shared by its source files.
#pragma once

#include <tracel/framework/dialogs.h>
#include <tracel/framework/exceptions.h>
#include <tracel/framework/qtutil.h>

#include <exception>
#include <new>
#include <utility>

namespace tracel::fw::detail {

void ReportStdException(const std::exception& e);
void ReportUnknownException();

// Runs a handler inside the framework's exception report: an exception is
// shown in the framework's message box and the wait cursors the handler left
// on are taken off. FALSE when an exception was caught.
template <class F>
bool CallGuarded(F&& fn) {
    const int depth = WaitCursorDepth();
    try {
        std::forward<F>(fn)();
        return true;
    } catch (const CException& e) {
        RestoreWaitCursorDepth(depth);
        e.ReportError();
    } catch (const std::exception& e) {
        RestoreWaitCursorDepth(depth);
        ReportStdException(e);
    } catch (...) {
        RestoreWaitCursorDepth(depth);
        ReportUnknownException();
    }
    return false;
}

// Sends what Qt has queued for the display server (on X11), without running
// the event loop.
void FlushDisplay();

// The string table's text of `id`, empty when absent.
CString LoadResourceString(UINT id);
// "%1" in `pattern` replaced by `arg`.
CString Substitute(const WCHAR* pattern, const CString& arg);

}  // namespace tracel::fw::detail
