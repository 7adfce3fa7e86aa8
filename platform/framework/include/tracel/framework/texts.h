// SPDX-License-Identifier: GPL-3.0-or-later
// The framework's own texts, all in one table; the window's own table takes
// the failures and the message box caption from here. "%1" stands for a
// file's name.
#pragma once

#include <tracel/framework/exceptions.h>

#include <algorithm>
#include <array>

namespace tracel::fw::text {

// Failures.
inline constexpr const WCHAR* kUnexpectedError = u"予期しないエラーが発生しました。";
inline constexpr const WCHAR* kOutOfMemory = u"メモリが不足しています。";
inline constexpr const WCHAR* kNotSupported = u"この操作はサポートされていません。";
inline constexpr const WCHAR* kCannotCreateDocument = u"ドキュメントを作成できませんでした。";
inline constexpr const WCHAR* kCannotCreateWindow = u"ウィンドウを作成できませんでした。";

// Documents and their files.
inline constexpr const WCHAR* kUntitled = u"無題";
inline constexpr const WCHAR* kAnyFile = u"ファイル";  // the name of a file without one
inline constexpr const WCHAR* kSaveChangesTo = u"%1 への変更を保存しますか?";
inline constexpr const WCHAR* kCannotSave = u"%1 を保存できませんでした。";
inline constexpr const WCHAR* kCannotOpen = u"%1 を開けませんでした。";
inline constexpr const WCHAR* kBadArchive = u"%1 の形式が正しくありません。";
inline constexpr const WCHAR* kAllFilesFilter = u"すべてのファイル (*.*)|*.*||";

// What went wrong with a file, by CFileException cause.
inline constexpr std::array<const WCHAR*, CFileException::endOfFile + 1> kFileErrors = {
    u"%1 の処理中にエラーが発生しました。",                         // none
    u"%1 の処理中にエラーが発生しました。",                         // genericException
    u"%1 が見つかりません。",                                       // fileNotFound
    u"%1 は無効なパスです。",                                       // badPath
    u"開いているファイルが多すぎるため、%1 を開けません。",         // tooManyOpenFiles
    u"%1 へのアクセスが拒否されました。",                           // accessDenied
    u"%1 は無効なファイルです。",                                   // invalidFile
    u"カレント ディレクトリは削除できません。",                     // removeCurrentDir
    u"ディレクトリがいっぱいのため、%1 を作成できません。",         // directoryFull
    u"%1 のシーク中にエラーが発生しました。",                       // badSeek
    u"%1 へのアクセス中にハードウェア I/O エラーが発生しました。",  // hardIO
    u"%1 は他のプログラムが使用中です。",                           // sharingViolation
    u"%1 のロックされた領域にアクセスしようとしました。",           // lockViolation
    u"ディスクがいっぱいのため、%1 に書き込めません。",             // diskFull
    u"%1 の終わりを越えて読み込もうとしました。",                   // endOfFile
};
static_assert(std::ranges::none_of(kFileErrors, [](const WCHAR* t) { return t == nullptr; }),
              "every cause has its text");

// The message box.
inline constexpr const WCHAR* kErrorCaption = u"エラー";
inline constexpr const WCHAR* kOk = u"OK";
inline constexpr const WCHAR* kCancel = u"キャンセル";
inline constexpr const WCHAR* kYes = u"はい(&Y)";
inline constexpr const WCHAR* kNo = u"いいえ(&N)";

}  // namespace tracel::fw::text
