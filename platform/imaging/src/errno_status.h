// SPDX-License-Identifier: GPL-3.0-or-later
// The one reading of the system's errno as a status, for the files the
// library reads and the files it writes.
#pragma once

#include <cerrno>

#include "tracel/gdiplus_flat.h"

namespace tracel::imaging {

// `otherwise` for an errno that says nothing more than that the read or the
// write failed (ReadFailed, WriteFailed).
inline Gdiplus::Status StatusFromErrno(int error, Gdiplus::Status otherwise) {
    switch (error) {
        case ENOENT:
        case ENOTDIR:
        case ENAMETOOLONG:
            return Gdiplus::FileNotFound;
        case ELOOP:
            return Gdiplus::SymbolicLinkLoop;
        case EACCES:
        case EPERM:
        case EROFS:
            return Gdiplus::AccessDenied;
        case EISDIR:
            return Gdiplus::NotAFile;
        case ENOMEM:
            return Gdiplus::OutOfMemory;
        default:
            return otherwise;
    }
}

}  // namespace tracel::imaging
