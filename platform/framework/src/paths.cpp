// SPDX-License-Identifier: GPL-3.0-or-later
#include "paths.h"

#include <dirent.h>
#include <sys/stat.h>
#include <tracel/framework/qtutil.h>
#include <unistd.h>

#include <QFile>
#include <QStringList>
#include <QSysInfo>
#include <QUrl>
#include <cerrno>
#include <memory>

namespace tracel::fw::detail {
namespace {

bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// The bytes of the one entry of `folder` that Qt shows as `name`, if there is
// exactly one.
std::optional<std::string> FindEntryShownAs(const std::string& folder, const QString& name) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.empty() ? "." : folder.c_str()),
                                            &::closedir);
    if (!dir) return std::nullopt;
    std::optional<std::string> found;
    while (const dirent* entry = ::readdir(dir.get())) {
        if (QFile::decodeName(entry->d_name) != name) continue;
        if (found) return std::nullopt;  // two names look alike: neither is known to be meant
        found = entry->d_name;
    }
    return found;
}

}  // namespace

std::optional<std::string> PathBytes(const CString& path) {
    std::string bytes;
    if (!tracel::Utf16ToUtf8(path.str(), bytes)) return std::nullopt;
    return bytes;
}

std::string CurrentDirectoryBytes() {
    std::string buffer(256, '\0');
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE) return {};
        buffer.resize(buffer.size() * 2);
    }
    buffer.resize(std::char_traits<char>::length(buffer.c_str()));
    return buffer;
}

QString PathToQString(const CString& path) {
    const std::string bytes = path.ToUtf8();
    return QFile::decodeName(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

CString PathFromQString(const QString& path) {
    if (!path.contains(QChar::ReplacementCharacter)) return FromQString(path);
    std::string resolved;
    bool onDisk = true;  // whether `resolved` names something that exists
    const QStringList parts = path.split(u'/');
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const std::string folder = resolved;
        if (i > 0) resolved += '/';
        const QString& part = parts[i];
        const QByteArray shown = QFile::encodeName(part);
        std::string name(shown.constData(), static_cast<std::size_t>(shown.size()));
        if (onDisk && part.contains(QChar::ReplacementCharacter) && !Exists(resolved + name)) {
            if (auto bytes = FindEntryShownAs(i > 0 && folder.empty() ? "/" : folder, part))
                name = *bytes;
        }
        resolved += name;
        onDisk = onDisk && (resolved.empty() || Exists(resolved));
    }
    return CString::FromUtf8(resolved);
}

std::optional<CString> PathFromUrl(const QUrl& url) {
    if (!url.isLocalFile()) return std::nullopt;
    // A file on another machine is not the file of the same name here.
    const QString host = url.host();
    if (!host.isEmpty() && host != QLatin1String("localhost") &&
        host.compare(QSysInfo::machineHostName(), Qt::CaseInsensitive) != 0)
        return std::nullopt;
    // The encoded form keeps the bytes that are not UTF-8; toLocalFile would not.
    const QByteArray bytes =
        QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    if (!bytes.startsWith('/') || bytes.contains('\0')) return std::nullopt;
    return CString::FromUtf8(
        std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

}  // namespace tracel::fw::detail
