// SPDX-License-Identifier: GPL-3.0-or-later
#include "tracel/target_check.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace tracel {
namespace {

// The first block of a file is what content identity compares.
constexpr std::size_t kHeadBytes = 4096;

std::uint64_t HashBytes(const void* data, std::size_t size) {
    // FNV-1a: enough to tell two pictures apart, not to resist anyone.
    std::uint64_t hash = 0xcbf29ce484222325ull;
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 0x100000001b3ull;
    return hash;
}

std::optional<std::uint64_t> HeadOf(int fd) {
    unsigned char head[kHeadBytes];
    std::size_t got = 0;
    while (got < sizeof head) {
        const ssize_t n = ::pread(fd, head + got, sizeof head - got, off_t(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        got += std::size_t(n);
    }
    return HashBytes(head, got);
}

#ifndef EXFAT_SUPER_MAGIC
#define EXFAT_SUPER_MAGIC 0x2011BAB0
#endif
#ifndef FUSE_SUPER_MAGIC
#define FUSE_SUPER_MAGIC 0x65735546
#endif

// File systems whose device and inode may differ for one file: per spelling
// (FAT and others that ignore letter case, through FUSE), per mount (bindfs
// and other FUSE views), or made up by the server (SMB, 9p).
bool NumbersTrusted(const struct statfs& fs) {
    switch (static_cast<unsigned long>(fs.f_type)) {
        case FUSE_SUPER_MAGIC:
        case MSDOS_SUPER_MAGIC:
        case EXFAT_SUPER_MAGIC:
        case 0x5346544e:  // NTFS
        case 0x7366746e:  // ntfs3
        case 0xff534d42:  // CIFS
        case 0xfe534d42:  // SMB2
        case SMB_SUPER_MAGIC:
        case V9FS_MAGIC:
        case 0x786f4256:  // vboxsf
            return false;
        default:
            return true;
    }
}

FileIdentity FromStat(const struct stat& st) {
    FileIdentity id;
    id.device = st.st_dev;
    id.inode = st.st_ino;
    id.size = st.st_size;
    id.modifiedNs = std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return id;
}

}  // namespace

std::optional<FileIdentity> IdentityOfFile(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    FileIdentity id = FromStat(st);
    id.head = HeadOf(fd);
    struct statfs fs {};
    id.numbersTrusted = ::fstatfs(fd, &fs) != 0 || NumbersTrusted(fs);
    return id;
}

std::optional<FileIdentity> IdentityOfFile(int fd, const void* head, std::size_t size) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    FileIdentity id = FromStat(st);
    id.head = HashBytes(head, std::min(size, kHeadBytes));
    struct statfs fs {};
    id.numbersTrusted = ::fstatfs(fd, &fs) != 0 || NumbersTrusted(fs);
    return id;
}

std::optional<FileIdentity> IdentityOfPath(const std::string& path) {
    // Only a regular file is opened: opening a device may act on it.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        // Unreadable: known by its numbers and size, and its head counts as the same.
        FileIdentity id = FromStat(st);
        struct statfs fs {};
        id.numbersTrusted = ::statfs(path.c_str(), &fs) != 0 || NumbersTrusted(fs);
        return id;
    }
    std::optional<FileIdentity> id = IdentityOfFile(fd);
    ::close(fd);
    return id;
}

void KeptFiles::AddPath(const std::string& path) {
    if (std::optional<FileIdentity> id = IdentityOfPath(path)) Add(*id);
}

void KeptFiles::Add(const FileIdentity& file) {
    numbers_.emplace(file.device, file.inode);
    bySizeAndTime_.emplace(std::make_pair(file.size, file.modifiedNs), file);
}

bool KeptFiles::Holds(const FileIdentity& file) const {
    if (numbers_.count({file.device, file.inode}) != 0) return true;
    // One file seen through two numbers has one size and one modification time.
    const auto [from, to] = bySizeAndTime_.equal_range({file.size, file.modifiedNs});
    for (auto at = from; at != to; ++at) {
        const FileIdentity& kept = at->second;
        if (kept.numbersTrusted && file.numbersTrusted) continue;
        if (!kept.head || !file.head || *kept.head == *file.head) return true;
    }
    return false;
}

int TargetCheck::Errno() const {
    switch (verdict) {
        case TargetVerdict::Free:
        case TargetVerdict::Replace:
            return 0;
        case TargetVerdict::Folder:
            return EISDIR;
        case TargetVerdict::NotAFile:
            return EINVAL;
        case TargetVerdict::ReadOnly:
            return EACCES;
        case TargetVerdict::Exists:
            return EEXIST;
        case TargetVerdict::IsInput:
            return ETXTBSY;  // in use, as the file being read
    }
    return EINVAL;
}

TargetCheck CheckTarget(const std::string& target, bool replace, const KeptFiles& kept) {
    TargetCheck check;
    check.state = InspectTarget(target);
    // The file the name leads to, a link followed: never one of the kept files.
    if (!kept.Empty() && check.state.kind != TargetState::Folder &&
        check.state.kind != TargetState::NotAFile) {
        // Looked up even where nothing is listed under this spelling: a file
        // system that ignores letter case finds the file under another.
        if (const std::optional<FileIdentity> id = IdentityOfPath(target); id && kept.Holds(*id)) {
            check.verdict = TargetVerdict::IsInput;
            return check;
        }
    }
    switch (check.state.kind) {
        case TargetState::Absent:
            check.verdict = TargetVerdict::Free;
            break;
        case TargetState::Folder:
            check.verdict = TargetVerdict::Folder;
            break;
        case TargetState::NotAFile:
            check.verdict = TargetVerdict::NotAFile;
            break;
        case TargetState::File:
        case TargetState::Link:
            check.verdict = !replace                ? TargetVerdict::Exists
                            : !check.state.writable ? TargetVerdict::ReadOnly
                                                    : TargetVerdict::Replace;
            break;
    }
    return check;
}

namespace {

std::string NamePart(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string LowerAscii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return text;
}

}  // namespace

std::optional<std::string> OutputClaims::Claim(const std::string& target,
                                               const std::string& owner) {
    std::lock_guard lock(mutex_);
    const std::string folderPath = FolderOf(target);
    std::string name = NamePart(target);
    struct stat folder {};
    if (::stat(folderPath.c_str(), &folder) != 0) {
        // A folder still to be made: its spelling is all there is.
        const auto [at, added] = claimedInMissingFolders_.emplace(target, owner);
        return added ? std::nullopt : std::optional<std::string>(at->second);
    }
    // A name that exists is claimed under its listed spelling: where letter
    // case is ignored, another spelling finds that same file.
    struct stat file {};
    if (::lstat(target.c_str(), &file) == 0 || ::stat(target.c_str(), &file) == 0) {
        auto [at, added] = listings_.try_emplace({folder.st_dev, folder.st_ino});
        if (added) {
            if (DIR* dir = ::opendir(folderPath.c_str())) {
                while (const dirent* entry = ::readdir(dir)) at->second.emplace_back(entry->d_name);
                ::closedir(dir);
            }
        }
        const std::vector<std::string>& names = at->second;
        if (std::find(names.begin(), names.end(), name) == names.end()) {
            const std::string lower = LowerAscii(name);
            for (const std::string& listed : names)
                if (LowerAscii(listed) == lower) {
                    name = listed;
                    break;
                }
        }
    }
    const auto [at, added] =
        claimed_.emplace(std::make_tuple(folder.st_dev, folder.st_ino, name), owner);
    return added ? std::nullopt : std::optional<std::string>(at->second);
}

}  // namespace tracel
