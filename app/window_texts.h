// SPDX-License-Identifier: GPL-3.0-or-later
// The window's own texts, all in one table. The message box caption and the
// words for a failure nobody foresaw or a lack of memory are the framework's,
// so the window and the framework never word the same thing twice.
#pragma once

#include <tracel/framework/texts.h>

#include <array>

#include "tracel/gdiplus_flat.h"

namespace tracel::app::text {

// The file dialogs' filters.
inline constexpr WCHAR kOpenFilter[] =
    u"画像ファイル (*.jpg; *.jpeg; *.png; *.gif; *.bmp)|*.jpg; *.jpeg; *.png; *.gif; *.bmp||";
inline constexpr WCHAR kSaveFilter[] =
    u"JPEGファイル (*.jpg; *.jpeg)|*.jpg;*.jpeg|PNGファイル (*.png)|*.png|"
    u"GIFファイル (*.gif)|*.gif|BMPファイル (*.bmp)|*.bmp||";

// The message boxes: a headline, the file's name, then the reason.
inline const WCHAR* const kErrorCaption = tracel::fw::text::kErrorCaption;
inline constexpr WCHAR kSaveFailed[] = u"保存に失敗しました。";
inline constexpr WCHAR kOpenFailed[] = u"画像を開けませんでした。";
inline constexpr WCHAR kDrawFailed[] = u"画像を描画できませんでした。";

// Why a picture could not be read or drawn, by the imaging library's status;
// any status not listed is told as unexpected.
struct StatusReasonText {
    Gdiplus::Status status;
    const WCHAR* text;
};
inline constexpr std::array kStatusReasons = {
    StatusReasonText{Gdiplus::FileNotFound, u"ファイルが見つかりません。"},
    StatusReasonText{Gdiplus::SymbolicLinkLoop, u"シンボリックリンクの階層が多すぎます。"},
    StatusReasonText{Gdiplus::AccessDenied, u"ファイルを読む権限がありません。"},
    StatusReasonText{Gdiplus::UnknownImageFormat,
                     u"画像ファイルではないか、対応していない形式です。"},
    StatusReasonText{Gdiplus::DamagedImage, u"画像のデータが壊れているか、途中で切れています。"},
    StatusReasonText{Gdiplus::ImageTooLarge, u"画像が大きすぎます。"},
    StatusReasonText{Gdiplus::NotAFile, u"通常のファイルではありません。"},
    StatusReasonText{Gdiplus::EmptyFile, u"ファイルが空です。"},
    StatusReasonText{Gdiplus::ReadFailed, u"ファイルを読み込めませんでした。"},
    StatusReasonText{Gdiplus::OutOfMemory, tracel::fw::text::kOutOfMemory},
};
inline const WCHAR* const kUnexpectedReason = tracel::fw::text::kUnexpectedError;

}  // namespace tracel::app::text
