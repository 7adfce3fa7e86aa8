// SPDX-License-Identifier: GPL-3.0-or-later
#include "messages.h"

#include <algorithm>

#include "window_texts.h"

namespace tracel::app {

// Turns a status into words and shows failures in message boxes. Open and draw failures go through
// Report, which puts the file's name and the text from StatusReason under the headline; a failed
// save shows one fixed sentence. A status that kStatusReasons does not list gets
// kUnexpectedReason.
CString StatusReason(Gdiplus::Status status) {
    // In the imaging library's own words, which name the package to install.
    if (status == Gdiplus::HeifNotInstalled || status == Gdiplus::TiffNotInstalled)
        return CString::FromUtf8(Gdiplus::StatusText(status));
    const auto found =
        std::ranges::find(text::kStatusReasons, status, &text::StatusReasonText::status);
    return found != text::kStatusReasons.end() ? found->text : text::kUnexpectedReason;
}

namespace {

void Report(const WCHAR* headline, const CString& path, Gdiplus::Status status) {
    // Without a slash ReverseFind gives -1, so Mid(0) keeps the whole name; /a/b.png has its last
    // slash at 2 and gives b.png.
    const CString name = path.Mid(path.ReverseFind(u'/') + 1);
    const CString message = CString(headline) + u"\n" + name + u"\n" + StatusReason(status);
    MessageBoxW(nullptr, message, text::kErrorCaption, MB_OK | MB_ICONERROR);
}

}  // namespace

void ReportOpenFailure(const CString& path, Gdiplus::Status status) {
    Report(text::kOpenFailed, path, status);
}

void ReportDrawFailure(const CString& path, Gdiplus::Status status) {
    Report(text::kDrawFailed, path, status);
}

void ReportSaveFailure() {
    MessageBoxW(nullptr, text::kSaveFailed, text::kErrorCaption, MB_OK);
}

}  // namespace tracel::app
