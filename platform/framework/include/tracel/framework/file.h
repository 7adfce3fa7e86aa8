// SPDX-License-Identifier: GPL-3.0-or-later
// The small file and archive classes the document's serialization uses.
#pragma once

#include <tracel/framework/exceptions.h>

#include <cstdint>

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
    UINT Read(void* buffer, UINT count);
    void Write(const void* buffer, UINT count);
    void Close() { m_pFile = nullptr; }

    CDocument* m_pDocument = nullptr;

  private:
    CFile* m_pFile;
    UINT m_nMode;
};
