// SPDX-License-Identifier: GPL-3.0-or-later
// Paths between the framework's strings, the file system and Qt. Linux names
// are bytes; a CString path carries a byte that is not UTF-8 as the escape
// U+DC80..U+DCFF (tracel/utf16.h). Qt decodes such a byte to U+FFFD, so a path
// that comes back from Qt is matched against the disk to find its bytes again.
#pragma once

#include <tracel/framework/cstring.h>

#include <QString>
#include <optional>
#include <string>

class QUrl;

namespace tracel::fw::detail {

// The bytes to hand the system, or nullopt when `path` holds a surrogate that
// is neither paired nor an escape: no file name is spelt that way.
std::optional<std::string> PathBytes(const CString& path);
// The working directory's bytes; empty when it cannot be told.
std::string CurrentDirectoryBytes();
// `path` as Qt's widgets show file names.
QString PathToQString(const CString& path);
// A path that Qt gives back (a file dialog's answer). Where a name has a
// U+FFFD, the one entry on disk that Qt shows under that name gives its bytes.
CString PathFromQString(const QString& path);
// The local file a dropped URL names, with its bytes as the URL spells them;
// nullopt for another scheme, another host or a name no file can have.
std::optional<CString> PathFromUrl(const QUrl& url);

}  // namespace tracel::fw::detail
