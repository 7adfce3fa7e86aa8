// SPDX-License-Identifier: GPL-3.0-or-later
// Conversions between the framework's strings and Qt's.
#pragma once

#include <tracel/framework/cstring.h>

#include <QString>

namespace tracel::fw {

// Copies UTF-16 text between CString and QString. The CString conversions pass an explicit length,
// while the raw pointer overload reads up to the terminating NUL and turns null into a null
// QString.
inline QString ToQString(const CString& s) {
    return QString::fromUtf16(s.str().data(), static_cast<qsizetype>(s.str().size()));
}
inline QString ToQString(const WCHAR* s) {
    return s ? QString::fromUtf16(s) : QString();
}
inline CString FromQString(const QString& s) {
    return CString(std::u16string(reinterpret_cast<const char16_t*>(s.utf16()),
                                  static_cast<std::size_t>(s.size())));
}

}  // namespace tracel::fw
