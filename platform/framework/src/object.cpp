/*
 * Gives framework objects a run-time type test, turns errors into Japanese message texts, and
 * reads and writes files through Linux descriptors. An errno met by CFile becomes a cause in
 * OsErrorToException, and the exception later builds a sentence from that cause and its file name
 * through Substitute. CFile::Open reports failure by its result and an optional exception object,
 * whereas Read, Write and Close throw. CArchive's Read and Write check the direction first and
 * then pass the bytes to its CFile. The state behind the file methods is m_fd, which is negative
 * while no file is open.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <tracel/framework/app.h>
#include <tracel/resource_tables.h>
#include <unistd.h>

#include <cerrno>

#include "internal.h"
#include "paths.h"

// --- run-time classes -------------------------------------------------------

CObject* CRuntimeClass::CreateObject() const {
    return m_pfnCreateObject ? m_pfnCreateObject() : nullptr;
}

// Follows the m_pBaseClass links upwards and compares addresses, not names, so a class needs one
// single descriptor object. A class counts as derived from itself. For CFileException asked about
// CObject the walk visits CFileException, CException and CObject, then gives TRUE; a null base
// gives FALSE.
BOOL CRuntimeClass::IsDerivedFrom(const CRuntimeClass* base) const {
    for (const CRuntimeClass* c = this; c; c = c->m_pBaseClass) {
        if (c == base) return TRUE;
    }
    return FALSE;
}

// Both pointers are null: CreateObject on this descriptor gives nullptr, and the walk in
// IsDerivedFrom ends here.
const CRuntimeClass CObject::classCObject = {"CObject", static_cast<int>(sizeof(CObject)), nullptr,
                                             nullptr};
const CRuntimeClass* CObject::GetRuntimeClass() const {
    return &classCObject;
}
void CObject::Serialize(CArchive&) {}
BOOL CObject::IsKindOf(const CRuntimeClass* cls) const {
    return GetRuntimeClass()->IsDerivedFrom(cls);
}

// --- strings ----------------------------------------------------------------

BOOL CString::LoadString(UINT id) {
    const std::u16string_view* text = tracel::res::FindString(id);
    if (!text) {
        // An unknown id clears the old text, so a caller that ignores the result sees an empty
        // string and not a stale one.
        Empty();
        return FALSE;
    }
    m_str = std::u16string(*text);
    return TRUE;
}

namespace tracel::fw::detail {

CString LoadResourceString(UINT id) {
    CString s;
    s.LoadString(id);
    return s;
}

// Copies the pattern and puts arg in place of each %1. The inserted text is not scanned again, so
// a file name that itself contains %1 stays as it is. Looking at p[1] stays inside the string,
// because after a percent sign there is at least the terminator.
CString Substitute(const WCHAR* pattern, const CString& arg) {
    CString out;
    for (const WCHAR* p = pattern; *p; ++p) {
        if (p[0] == u'%' && p[1] == u'1') {
            out += arg;
            ++p;
        } else {
            out += *p;
        }
    }
    return out;
}

void ReportStdException(const std::exception& e) {
    // Running out of memory has its own text, borrowed from a temporary CMemoryException that is
    // not thrown. Other exceptions get the general sentence, with what() on a second line when it
    // is not empty.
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

// --- exceptions -------------------------------------------------------------

IMPLEMENT_DYNAMIC(CException, CObject)
IMPLEMENT_DYNAMIC(CMemoryException, CException)
IMPLEMENT_DYNAMIC(CNotSupportedException, CException)
IMPLEMENT_DYNAMIC(CFileException, CException)
IMPLEMENT_DYNAMIC(CArchiveException, CException)
IMPLEMENT_DYNAMIC(CFile, CObject)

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
    // This general text stays in place for the causes that the switch does not name, such as
    // genericException.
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
    // Without a file name a general word for "file" fills %1, so the sentence has no gap. The text
    // for removeCurrentDir has no %1 and drops the name.
    CString name = m_strFileName.IsEmpty() ? CString(u"ファイル") : m_strFileName;
    return tracel::fw::detail::Substitute(pattern, name);
}

// Folds many errno values into few causes, so the cause alone cannot give the errno back; Open,
// Read, Write and Close keep the number beside it. An errno not listed becomes genericException.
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
        // Open passes EISDIR for a directory, so the user reads that access was denied.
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

// --- files ------------------------------------------------------------------

CFile::~CFile() {
    Abort();
}

BOOL CFile::Open(const WCHAR* fileName, UINT openFlags, CFileException* error) {
    // A file still open from an earlier call is dropped first, even if this call then fails. The
    // new name is stored before any check, so that fail can copy it into the caller's exception
    // object.
    Abort();
    m_strFileName = fileName;
    auto fail = [&](int err) {
        if (error) {
            error->m_lOsError = err;
            error->m_cause = CFileException::OsErrorToException(err);
            error->m_strFileName = m_strFileName;
        }
        return FALSE;
    };
    if (m_strFileName.IsEmpty()) return fail(ENOENT);
    int flags = O_CLOEXEC;
    if (openFlags & modeReadWrite) {
        flags |= O_RDWR;
    } else if (openFlags & modeWrite) {
        flags |= O_WRONLY;
    } else {
        flags |= O_RDONLY;
    }
    if (openFlags & modeCreate) {
        flags |= O_CREAT;
        // modeCreate alone empties an existing file during the open call itself. With
        // modeNoTruncate the file is created if absent and otherwise keeps its contents.
        if (!(openFlags & modeNoTruncate)) flags |= O_TRUNC;
    }
    const std::optional<std::string> path = tracel::fw::detail::PathBytes(m_strFileName);
    if (!path) return fail(EINVAL);
    // Without O_NONBLOCK, opening a named pipe waits for a writer for ever,
    // before the file's type could be looked at.
    int fd = ::open(path->c_str(), flags | O_NONBLOCK | O_NOCTTY, 0666);
    // With O_NONBLOCK, opening a pipe for writing while nobody reads it fails with ENXIO. That is
    // turned into EINVAL, the code that the type check below gives a pipe, so both ways end in
    // badPath.
    if (fd < 0) return fail(errno == ENXIO ? EINVAL : errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        // A directory, a pipe or a device is not a document.
        int err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        return fail(err);
    }
    // A regular file reads and writes as usual from here on.
    const int status = ::fcntl(fd, F_GETFL);
    if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
        // errno is saved first because close may overwrite it.
        const int err = errno;
        ::close(fd);
        return fail(err);
    }
    m_fd = fd;
    return TRUE;
}

// Repeats read until count bytes have arrived or the file ends, so a result below count means end
// of file: with 6 bytes left, a request for 10 returns 6. A call interrupted by a signal is tried
// again. On an error the exception carries no count of the bytes already placed in buffer.
UINT CFile::Read(void* buffer, UINT count) {
    if (m_fd < 0) throw CFileException(CFileException::genericException, EBADF, m_strFileName);
    UINT done = 0;
    auto* out = static_cast<char*>(buffer);
    while (done < count) {
        ssize_t n = ::read(m_fd, out + done, count - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            throw CFileException(CFileException::OsErrorToException(err), err, m_strFileName);
        }
        if (n == 0) break;
        done += static_cast<UINT>(n);
    }
    return done;
}

void CFile::Write(const void* buffer, UINT count) {
    if (m_fd < 0) throw CFileException(CFileException::genericException, EBADF, m_strFileName);
    UINT done = 0;
    const auto* in = static_cast<const char*>(buffer);
    // One write call may take only part of the data; the loop goes on from the first byte not yet
    // written.
    while (done < count) {
        ssize_t n = ::write(m_fd, in + done, count - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            throw CFileException(CFileException::OsErrorToException(err), err, m_strFileName);
        }
        done += static_cast<UINT>(n);
    }
}

// A closed file and a failed fstat also give 0, so 0 does not prove that the file is empty.
std::uint64_t CFile::GetLength() const {
    struct stat st {};
    if (m_fd < 0 || ::fstat(m_fd, &st) != 0) return 0;
    return static_cast<std::uint64_t>(st.st_size);
}

void CFile::Close() {
    if (m_fd < 0) return;
    int fd = m_fd;
    // The member is cleared before close is tried. If the throw below happens, the object already
    // counts as closed, and the destructor does not close the same number a second time.
    m_fd = -1;
    if (::close(fd) != 0) {
        int err = errno;
        throw CFileException(CFileException::OsErrorToException(err), err, m_strFileName);
    }
}

// Closes without reporting errors, which lets the destructor use it without throwing. Calling it
// again does nothing; code that must learn of a failed close calls Close instead.
void CFile::Abort() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

UINT CArchive::Read(void* buffer, UINT count) {
    // Using an archive in the wrong direction throws, whereas an archive without a file reads 0
    // bytes here and drops the data in Write.
    if (!IsLoading()) throw CArchiveException(CArchiveException::writeOnly);
    return m_pFile ? m_pFile->Read(buffer, count) : 0;
}

void CArchive::Write(const void* buffer, UINT count) {
    if (!IsStoring()) throw CArchiveException(CArchiveException::readOnly);
    if (m_pFile) m_pFile->Write(buffer, count);
}
