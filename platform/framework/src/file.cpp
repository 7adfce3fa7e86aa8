// SPDX-License-Identifier: GPL-3.0-or-later
#include <fcntl.h>
#include <sys/stat.h>
#include <tracel/framework/file.h>
#include <unistd.h>

#include <cerrno>

#include "paths.h"
#include "tracel/write_all.h"

// Reads and writes regular files through a POSIX descriptor and gives CArchive its access to them.
// Open reports failure by its return value and an optional exception object, while Read, Write and
// Close throw. The descriptor is -1 whenever no file is open, and the other methods test for that
// before using it. Abort is the quiet way to close, used by the destructor and before reopening.
IMPLEMENT_DYNAMIC(CFile, CObject)

CFile::~CFile() {
    Abort();
}

// A file still open is closed first, with its errors dropped. On failure the object stays closed,
// but it keeps the new name for messages.
BOOL CFile::Open(const WCHAR* fileName, UINT openFlags, CFileException* error) {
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
        // Creating empties an existing file unless modeNoTruncate is given.
        if (!(openFlags & modeNoTruncate)) flags |= O_TRUNC;
    }
    const std::optional<std::string> path = tracel::fw::detail::PathBytes(m_strFileName);
    if (!path) return fail(EINVAL);
    // Without O_NONBLOCK, opening a named pipe waits for a writer for ever,
    // before the file's type could be looked at.
    int fd = ::open(path->c_str(), flags | O_NONBLOCK | O_NOCTTY, 0666);
    // ENXIO is what a non-blocking open for writing gives on a pipe without a reader. It becomes
    // EINVAL, the same answer a pipe gets from the type check below.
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
        // errno is saved first, because close may overwrite it.
        const int err = errno;
        ::close(fd);
        return fail(err);
    }
    m_fd = fd;
    return TRUE;
}

// Loops because read may deliver less than asked or be interrupted by a signal. A result below
// count therefore means the end of the file: with 4 bytes left and a count of 10, it returns 4.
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
    if (const int err = tracel::WriteAll(m_fd, buffer, count))
        throw CFileException(CFileException::OsErrorToException(err), err, m_strFileName);
}

// Returns 0 for a closed file or a failed query too, so 0 does not prove that the file is empty.
std::uint64_t CFile::GetLength() const {
    struct stat st {};
    if (m_fd < 0 || ::fstat(m_fd, &st) != 0) return 0;
    return static_cast<std::uint64_t>(st.st_size);
}

void CFile::Close() {
    if (m_fd < 0) return;
    int fd = m_fd;
    // Marked closed before the call, so that if close fails and this throws, the destructor does
    // not close the same number again, which may by then belong to another file.
    m_fd = -1;
    if (::close(fd) != 0) {
        int err = errno;
        throw CFileException(CFileException::OsErrorToException(err), err, m_strFileName);
    }
}

void CFile::Abort() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

// Reading from an archive opened for storing throws; without a file it returns 0 bytes.
UINT CArchive::Read(void* buffer, UINT count) {
    if (!IsLoading()) throw CArchiveException(CArchiveException::writeOnly);
    return m_pFile ? m_pFile->Read(buffer, count) : 0;
}

void CArchive::Write(const void* buffer, UINT count) {
    if (!IsStoring()) throw CArchiveException(CArchiveException::readOnly);
    if (m_pFile) m_pFile->Write(buffer, count);
}
