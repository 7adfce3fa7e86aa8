// SPDX-License-Identifier: GPL-3.0-or-later
#include "messages.h"

namespace tracel::app {

CString StatusReason(Gdiplus::Status status) {
    switch (status) {
        case Gdiplus::FileNotFound:
            return u"ファイルが見つかりません。";
        case Gdiplus::AccessDenied:
            return u"ファイルを読む権限がありません。";
        case Gdiplus::UnknownImageFormat:
            return u"画像ファイルではないか、対応していない形式です。";
        case Gdiplus::DamagedImage:
            return u"画像のデータが壊れているか、途中で切れています。";
        case Gdiplus::ImageTooLarge:
            return u"画像が大きすぎます。";
        case Gdiplus::NotAFile:
            return u"通常のファイルではありません。";
        case Gdiplus::EmptyFile:
            return u"ファイルが空です。";
        case Gdiplus::ReadFailed:
            return u"ファイルを読み込めませんでした。";
        case Gdiplus::OutOfMemory:
            return u"メモリが足りません。";
        default:
            return u"予期しないエラーが発生しました。";
    }
}

namespace {

void Report(const WCHAR* headline, const CString& path, Gdiplus::Status status) {
    const CString name = path.Mid(path.ReverseFind(u'/') + 1);
    const CString text = CString(headline) + u"\n" + name + u"\n" + StatusReason(status);
    MessageBoxW(nullptr, text, kErrorCaption, MB_OK | MB_ICONERROR);
}

}  // namespace

void ReportOpenFailure(const CString& path, Gdiplus::Status status) {
    Report(u"画像を開けませんでした。", path, status);
}

void ReportDrawFailure(const CString& path, Gdiplus::Status status) {
    Report(u"画像を描画できませんでした。", path, status);
}

void ReportSaveFailure() {
    MessageBoxW(nullptr, kSaveFailed, kErrorCaption, MB_OK);
}

}  // namespace tracel::app
