#include "tracel/staged_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <utility>

namespace tracel {
namespace {

// Puts `waiting` at `target` unless something already exists there.
int LinkNoReplace(const std::string& waiting, const std::string& target) {
    if (::renameat2(AT_FDCWD, waiting.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // File systems without RENAME_NOREPLACE: a hard link also refuses an existing name.
    if (::link(waiting.c_str(), target.c_str()) == 0) {
        ::unlink(waiting.c_str());
        return 0;
    }
    if (errno != EPERM && errno != EOPNOTSUPP) return errno;
    // Nor hard links (some network and FUSE file systems): look, then rename.
    struct stat existing {};
    if (::lstat(target.c_str(), &existing) == 0) return EEXIST;
    if (errno != ENOENT) return errno;
    return ::rename(waiting.c_str(), target.c_str()) == 0 ? 0 : errno;
}

}  // namespace

TargetState InspectTarget(const std::string& path) {
    struct stat st {};
    // Whatever keeps us from looking also keeps us from creating: that error comes on Create.
    if (::stat(path.c_str(), &st) != 0) return {};
    if (!S_ISREG(st.st_mode)) return {TargetState::NotAFile};
    return {TargetState::File, ::access(path.c_str(), W_OK) == 0, st.st_mode & 07777};
}

int StagedFile::Create(const std::string& target, Placement placement, std::optional<mode_t> mode) {
    Discard();
    if (target.empty()) return ENOENT;
    // Numbered in the order made, process-wide; a name taken by anything, a
    // link included, is passed over, never opened.
    static std::atomic<unsigned> counter{0};
    const auto slash = target.rfind('/');
    const std::string stem = (slash == std::string::npos ? "" : target.substr(0, slash + 1)) +
                             ".tracel-" + std::to_string(::getpid()) + "-";
    for (int attempt = 0; attempt < kNamesTried; ++attempt) {
        std::string name =
            stem + std::to_string(counter.fetch_add(1, std::memory_order_relaxed)) + ".tmp";
        const int fd =
            ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            fd_ = fd;
            waiting_ = std::move(name);
            target_ = target;
            placement_ = placement;
            mode_ = mode;
            return 0;
        }
        if (errno != EEXIST) return errno;
    }
    return EEXIST;
}

int StagedFile::Commit() {
    if (fd_ < 0) return EBADF;
    // File systems without permission bits keep their own: not a reason to fail.
    if (mode_) (void)::fchmod(fd_, *mode_);
    int error = ::fsync(fd_) == 0 ? 0 : errno;
    if (::close(std::exchange(fd_, -1)) != 0 && error == 0) error = errno;
    if (error == 0) {
        error = placement_ == Placement::Replace
                    ? (::rename(waiting_.c_str(), target_.c_str()) == 0 ? 0 : errno)
                    : LinkNoReplace(waiting_, target_);
    }
    if (error != 0) ::unlink(waiting_.c_str());
    waiting_.clear();
    return error;
}

void StagedFile::Discard() {
    if (fd_ < 0) return;
    ::close(std::exchange(fd_, -1));
    ::unlink(waiting_.c_str());
    waiting_.clear();
}

}  // namespace tracel
