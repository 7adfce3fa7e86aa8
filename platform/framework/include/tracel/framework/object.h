// Run-time class information with dynamic creation, the exception classes,
// and the small file and archive classes the document's serialization uses.
#pragma once

#include <tracel/framework/cstring.h>

#include <cstdio>
#include <memory>

class CObject;
class CArchive;

struct CRuntimeClass {
    const char* m_lpszClassName;
    int m_nObjectSize;
    CObject* (*m_pfnCreateObject)();  // null when not dynamically creatable
    const CRuntimeClass* m_pBaseClass;

    // A new object of this class, or null when the class cannot be created.
    CObject* CreateObject() const;
    BOOL IsDerivedFrom(const CRuntimeClass* base) const;
};

class CObject {
  public:
    virtual ~CObject() = default;
    virtual const CRuntimeClass* GetRuntimeClass() const;
    virtual void Serialize(CArchive& ar);
    BOOL IsKindOf(const CRuntimeClass* cls) const;
    static const CRuntimeClass classCObject;

  protected:
    CObject() = default;
    CObject(const CObject&) = default;
    CObject& operator=(const CObject&) = default;
};

#define RUNTIME_CLASS(class_name) (&class_name::class##class_name)

#define DECLARE_DYNAMIC(class_name)               \
  public:                                         \
    static const CRuntimeClass class##class_name; \
    const CRuntimeClass* GetRuntimeClass() const override;

#define DECLARE_DYNCREATE(class_name) \
    DECLARE_DYNAMIC(class_name)       \
    static CObject* CreateObject();

#define IMPLEMENT_DYNAMIC(class_name, base_class_name)                                             \
    const CRuntimeClass class_name::class##class_name = {#class_name,                              \
                                                         static_cast<int>(sizeof(class_name)),     \
                                                         nullptr, RUNTIME_CLASS(base_class_name)}; \
    const CRuntimeClass* class_name::GetRuntimeClass() const {                                     \
        return RUNTIME_CLASS(class_name);                                                          \
    }

#define IMPLEMENT_DYNCREATE(class_name, base_class_name)                              \
    CObject* class_name::CreateObject() {                                             \
        return new class_name;                                                        \
    }                                                                                 \
    const CRuntimeClass class_name::class##class_name = {                             \
        #class_name, static_cast<int>(sizeof(class_name)), &class_name::CreateObject, \
        RUNTIME_CLASS(base_class_name)};                                              \
    const CRuntimeClass* class_name::GetRuntimeClass() const {                        \
        return RUNTIME_CLASS(class_name);                                             \
    }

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

// A file opened by path; on Linux the sharing modes are advisory and ignored.
class CFile : public CObject {
  public:
    DECLARE_DYNAMIC(CFile)
    enum OpenFlags : UINT {
        modeRead = 0x0000,
        modeWrite = 0x0001,
        modeReadWrite = 0x0002,
        shareCompat = 0x0000,
        shareExclusive = 0x0010,
        shareDenyWrite = 0x0020,
        shareDenyRead = 0x0030,
        shareDenyNone = 0x0040,
        modeNoTruncate = 0x1000,
        modeCreate = 0x1000 << 1,
        typeBinary = 0x8000,
    };
    CFile() = default;
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;
    ~CFile() override;
    // FALSE on failure, with the cause in `error` when given.
    virtual BOOL Open(const WCHAR* fileName, UINT openFlags, CFileException* error = nullptr);
    virtual UINT Read(void* buffer, UINT count);
    virtual void Write(const void* buffer, UINT count);
    virtual std::uint64_t GetLength() const;
    virtual void Close();
    virtual void Abort();
    CString GetFilePath() const { return m_strFileName; }

  private:
    int m_fd = -1;
    CString m_strFileName;
};

class CDocument;

class CArchive {
  public:
    enum Mode { store = 0, load = 1 };
    CArchive(CFile* file, UINT mode) : m_pFile(file), m_nMode(mode) {}
    CArchive(const CArchive&) = delete;
    CArchive& operator=(const CArchive&) = delete;
    BOOL IsLoading() const { return (m_nMode & load) != 0; }
    BOOL IsStoring() const { return (m_nMode & load) == 0; }
    CFile* GetFile() const { return m_pFile; }
    UINT Read(void* buffer, UINT count);
    void Write(const void* buffer, UINT count);
    void Flush() {}
    void Close() { m_pFile = nullptr; }

    CDocument* m_pDocument = nullptr;

  private:
    CFile* m_pFile;
    UINT m_nMode;
};
