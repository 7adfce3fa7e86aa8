// SPDX-License-Identifier: GPL-3.0-or-later
#include <tracel/framework/app.h>
#include <tracel/framework/texts.h>

#include <cerrno>

#include "internal.h"

namespace tracel::fw::detail {

// Turns failures into message boxes: exceptions raised by the framework supply their own text
// through GetErrorMessage, while standard and unknown ones are reported by the two free functions.
// System error numbers are first reduced to a small set of causes by OsErrorToException, and the
// cause then selects a message pattern into which the file name is put. An out-of-memory
// std::bad_alloc gets the same text as CMemoryException, and other standard exceptions add their
// what() text, if there is any, on a second line.
void ReportStdException(const std::exception& e) {
    if (dynamic_cast<const std::bad_alloc*>(&e)) {
        AfxMessageBox(CMemoryException().GetErrorMessage(), MB_OK | MB_ICONERROR);
        return;
    }
    CString text(tracel::fw::text::kUnexpectedError);
    if (e.what() && *e.what()) text += u"\n" + CString::FromUtf8(e.what());
    AfxMessageBox(text, MB_OK | MB_ICONERROR);
}

void ReportUnknownException() {
    AfxMessageBox(tracel::fw::text::kUnexpectedError, MB_OK | MB_ICONERROR);
}

}  // namespace tracel::fw::detail

IMPLEMENT_DYNAMIC(CException, CObject)
IMPLEMENT_DYNAMIC(CMemoryException, CException)
IMPLEMENT_DYNAMIC(CNotSupportedException, CException)
IMPLEMENT_DYNAMIC(CFileException, CException)
IMPLEMENT_DYNAMIC(CArchiveException, CException)

CString CException::GetErrorMessage() const {
    return tracel::fw::text::kUnexpectedError;
}

// GetErrorMessage is overridden by the derived classes, so this one function shows the right text
// for each of them.
int CException::ReportError(UINT type) const {
    return AfxMessageBox(GetErrorMessage(), type);
}

CString CMemoryException::GetErrorMessage() const {
    return tracel::fw::text::kOutOfMemory;
}

CString CNotSupportedException::GetErrorMessage() const {
    return tracel::fw::text::kNotSupported;
}

namespace {

// An exception raised without a file name, as CArchive does for a wrong direction, still needs
// something to fill the pattern's gap.
CString NameOrAnyFile(const CString& name) {
    return name.IsEmpty() ? CString(tracel::fw::text::kAnyFile) : name;
}

// The cause is used as an index into the table, so the order of the texts must match the cause
// values. A negative or too large cause falls back to the generic text instead of reading outside
// the table.
const WCHAR* FileErrorPattern(int cause) {
    const auto& table = tracel::fw::text::kFileErrors;
    return cause >= 0 && static_cast<std::size_t>(cause) < table.size()
               ? table[static_cast<std::size_t>(cause)]
               : table[CFileException::genericException];
}

}  // namespace

CString CFileException::GetErrorMessage() const {
    return tracel::fw::detail::Substitute(FileErrorPattern(m_cause), NameOrAnyFile(m_strFileName));
}

// Several system errors share one cause, so the original number is kept beside it in the
// exception. Errors not listed, such as EBADF, become genericException.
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

// Running out of data shares its text with the file error of the same name; other archive causes
// are reported as a bad archive.
CString CArchiveException::GetErrorMessage() const {
    const WCHAR* pattern = m_cause == endOfFile ? FileErrorPattern(CFileException::endOfFile)
                                                : tracel::fw::text::kBadArchive;
    return tracel::fw::detail::Substitute(pattern, NameOrAnyFile(m_strFileName));
}
