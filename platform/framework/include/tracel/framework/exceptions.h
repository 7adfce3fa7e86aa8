// SPDX-License-Identifier: GPL-3.0-or-later
// The exception classes: each failure knows its Japanese text.
#pragma once

#include <tracel/framework/object.h>

// Framework exceptions are thrown by value and caught by reference; the
// framework catches them around every handler and reports them.
class CException : public CObject {
  public:
    DECLARE_DYNAMIC(CException)
    CException() = default;
    // The Japanese text of the failure, as the report shows it.
    virtual CString GetErrorMessage() const;
    // Shows the failure in the framework's message box; returns its result.
    virtual int ReportError(UINT type = MB_OK | MB_ICONERROR) const;
};

class CMemoryException : public CException {
  public:
    DECLARE_DYNAMIC(CMemoryException)
    CString GetErrorMessage() const override;
};

class CNotSupportedException : public CException {
  public:
    DECLARE_DYNAMIC(CNotSupportedException)
    CString GetErrorMessage() const override;
};

class CFileException : public CException {
  public:
    DECLARE_DYNAMIC(CFileException)
    enum {
        none = 0,
        genericException,
        fileNotFound,
        badPath,
        tooManyOpenFiles,
        accessDenied,
        invalidFile,
        removeCurrentDir,
        directoryFull,
        badSeek,
        hardIO,
        sharingViolation,
        lockViolation,
        diskFull,
        endOfFile,
    };
    explicit CFileException(int cause = none, LONG osError = -1, const WCHAR* fileName = nullptr)
        : m_cause(cause), m_lOsError(osError), m_strFileName(fileName) {}
    CString GetErrorMessage() const override;
    // The cause for an errno value.
    static int OsErrorToException(LONG osError);

    int m_cause;
    LONG m_lOsError;
    CString m_strFileName;
};

class CArchiveException : public CException {
  public:
    DECLARE_DYNAMIC(CArchiveException)
    enum {
        none = 0,
        genericException,
        readOnly,
        endOfFile,
        writeOnly,
        badIndex,
        badClass,
        badSchema
    };
    explicit CArchiveException(int cause = none, const WCHAR* fileName = nullptr)
        : m_cause(cause), m_strFileName(fileName) {}
    CString GetErrorMessage() const override;
    int m_cause;
    CString m_strFileName;
};
