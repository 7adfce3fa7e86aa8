// SPDX-License-Identifier: GPL-3.0-or-later
// The window's own message boxes; their texts are in window_texts.h.
#pragma once

#include <tracel/framework.h>

#include "tracel/gdiplus_flat.h"

namespace tracel::app {

// Why a picture could not be read or drawn, in words a user understands.
CString StatusReason(Gdiplus::Status status);

// "画像を開けませんでした。" with the file's name and the reason.
void ReportOpenFailure(const CString& path, Gdiplus::Status status);
// The drawing of a decoded picture failed (memory, most likely).
void ReportDrawFailure(const CString& path, Gdiplus::Status status);
// "保存に失敗しました。", caption "エラー", one OK button, no owner.
void ReportSaveFailure();

}  // namespace tracel::app
