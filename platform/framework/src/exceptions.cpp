#include <tracel/framework/app.h>

#include <cerrno>

#include "internal.h"

namespace tracel::fw::detail {

void ReportStdException(const std::exception& e) {
    if (dynamic_cast<const std::bad_alloc*>(&e)) {
        AfxMessageBox(CMemoryException().GetErrorMessage(), MB_OK | MB_ICONERROR);
        return;
    }
    CString text(u"予期しないエラーが発生しました。");
    if (e.what() && *e.what()) text += u"\n" + CString::FromUtf8(e.what());
    AfxMessageBox(text, MB_OK | MB_ICONERROR);
}

void ReportUnknownException() {
    AfxMessageBox(u"予期しないエラーが発生しました。", MB_OK | MB_ICONERROR);
}

}  // namespace tracel::fw::detail

IMPLEMENT_DYNAMIC(CException, CObject)
IMPLEMENT_DYNAMIC(CMemoryException, CException)
IMPLEMENT_DYNAMIC(CNotSupportedException, CException)
IMPLEMENT_DYNAMIC(CFileException, CException)
IMPLEMENT_DYNAMIC(CArchiveException, CException)

CString CException::GetErrorMessage() const {
    return u"予期しないエラーが発生しました。";
}

int CException::ReportError(UINT type) const {
    return AfxMessageBox(GetErrorMessage(), type);
}

CString CMemoryException::GetErrorMessage() const {
    return u"メモリが不足しています。";
}

CString CNotSupportedException::GetErrorMessage() const {
    return u"この操作はサポートされていません。";
}

CString CFileException::GetErrorMessage() const {
    const WCHAR* pattern = u"%1 の処理中にエラーが発生しました。";
    switch (m_cause) {
        case fileNotFound:
            pattern = u"%1 が見つかりません。";
            break;
        case badPath:
            pattern = u"%1 は無効なパスです。";
            break;
        case tooManyOpenFiles:
            pattern = u"開いているファイルが多すぎるため、%1 を開けません。";
            break;
        case accessDenied:
            pattern = u"%1 へのアクセスが拒否されました。";
            break;
        case invalidFile:
            pattern = u"%1 は無効なファイルです。";
            break;
        case removeCurrentDir:
            pattern = u"カレント ディレクトリは削除できません。";
            break;
        case directoryFull:
            pattern = u"ディレクトリがいっぱいのため、%1 を作成できません。";
            break;
        case badSeek:
            pattern = u"%1 のシーク中にエラーが発生しました。";
            break;
        case hardIO:
            pattern = u"%1 へのアクセス中にハードウェア I/O エラーが発生しました。";
            break;
        case sharingViolation:
            pattern = u"%1 は他のプログラムが使用中です。";
            break;
        case lockViolation:
            pattern = u"%1 のロックされた領域にアクセスしようとしました。";
            break;
        case diskFull:
            pattern = u"ディスクがいっぱいのため、%1 に書き込めません。";
            break;
        case endOfFile:
            pattern = u"%1 の終わりを越えて読み込もうとしました。";
            break;
        default:
            break;
    }
    CString name = m_strFileName.IsEmpty() ? CString(u"ファイル") : m_strFileName;
    return tracel::fw::detail::Substitute(pattern, name);
}

int CFileException::OsErrorToException(LONG osError) {
    switch (osError) {
        case 0:
            return none;
        case ENOENT:
            return fileNotFound;
        case ENOTDIR:
        case ENAMETOOLONG:
        case EINVAL:
        case ELOOP:
            return badPath;
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR:
            return accessDenied;
        case EMFILE:
        case ENFILE:
            return tooManyOpenFiles;
        case ENOSPC:
        case EDQUOT:
            return diskFull;
        case EIO:
            return hardIO;
        case EBUSY:
        case ETXTBSY:
            return sharingViolation;
        default:
            return genericException;
    }
}

CString CArchiveException::GetErrorMessage() const {
    CString name = m_strFileName.IsEmpty() ? CString(u"ファイル") : m_strFileName;
    const WCHAR* pattern = m_cause == endOfFile ? u"%1 の終わりを越えて読み込もうとしました。"
                                                : u"%1 の形式が正しくありません。";
    return tracel::fw::detail::Substitute(pattern, name);
}
