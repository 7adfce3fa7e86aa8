// SPDX-License-Identifier: GPL-3.0-or-later
#include "tracel/staged_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace tracel {
namespace {

std::atomic<bool> g_namesOnly{false};

// ---- names on the disk, and the signals that must not leave them there ----

// Set once a signal is ending the process: no new name is made from then on.
std::atomic<bool> g_ending{false};
// Held shared while a name is made or taken away, so that the signal's
// clean-up sees every name that exists and only those.
std::shared_mutex g_nameGate;
std::mutex g_namesMutex;
// Never destroyed: the signal thread may still use it while the process exits.
std::set<std::string>& WaitingNames() {
    static auto* names = new std::set<std::string>;
    return *names;
}

// Making or removing one name, under the gate.
class NameWork {
  public:
    NameWork() {
        // The process is ending: wait for it, blocked signals and all.
        while (g_ending.load()) ::pause();
        g_nameGate.lock_shared();
    }
    ~NameWork() { g_nameGate.unlock_shared(); }
    NameWork(const NameWork&) = delete;
    NameWork& operator=(const NameWork&) = delete;

    void Made(const std::string& name) {
        std::lock_guard lock(g_namesMutex);
        WaitingNames().insert(name);
    }
    void Gone(const std::string& name) {
        std::lock_guard lock(g_namesMutex);
        WaitingNames().erase(name);
    }
};

[[noreturn]] void EndBySignal(int signal) {
    g_ending.store(true);
    g_nameGate.lock();  // kept: the process ends holding it
    {
        std::lock_guard lock(g_namesMutex);
        for (const std::string& name : WaitingNames()) ::unlink(name.c_str());
    }
    std::signal(signal, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    ::raise(signal);
    ::_exit(128 + signal);  // a signal whose default is not to end the process
}

// SIGINT, SIGTERM, SIGHUP and SIGPIPE always; every other signal that ends a
// process by default only while it is left at its default: a signal the
// program ignores (SIGXFSZ, so that a write past the size limit fails) or
// handles stays its own.
sigset_t g_watched;
std::once_flag g_watchedChosen;

void ChooseWatchedSignals() {
    sigemptyset(&g_watched);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&g_watched, s);
    std::vector<int> others = {SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF,
                               SIGPOLL, SIGPWR,  SIGXCPU, SIGXFSZ, SIGSTKFLT};
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) others.push_back(s);
    for (int s : others) {
        struct sigaction now {};
        if (::sigaction(s, nullptr, &now) == 0 && !(now.sa_flags & SA_SIGINFO) &&
            now.sa_handler == SIG_DFL)
            sigaddset(&g_watched, s);
    }
}

sigset_t EndingSignals() {
    std::call_once(g_watchedChosen, ChooseWatchedSignals);
    return g_watched;
}

std::atomic<bool> g_signalsWatched{false};
sigset_t g_blockedBefore;  // the mask of the thread that started the watch, before it

// A forked child has no watching thread: the signals act on it as they did
// before the watch, and a program it runs gets them unblocked too.
void UnblockEndingSignalsInChild() {
    sigset_t set = EndingSignals();
    for (int s = 1; s < NSIG; ++s)
        if (sigismember(&set, s) == 1 && sigismember(&g_blockedBefore, s) == 1) sigdelset(&set, s);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

void* WatchSignals(void*) {
    const sigset_t set = EndingSignals();
    for (;;) {
        int signal = 0;
        if (::sigwait(&set, &signal) == 0) EndBySignal(signal);
    }
}

// ---- putting a file in place ----

// Tries fresh hidden names beside `target` until `make` (0 or an errno) does
// not find one taken; the name made, or empty with the errno in `error`.
// Numbered in the order made, process-wide; a name taken by anything, a
// link included, is passed over, never opened.
std::atomic<unsigned> g_nameCounter{0};

template <class Make>
std::string MakeFreshName(const std::string& target, Make make, int& error) {
    const auto slash = target.rfind('/');
    const std::string stem = (slash == std::string::npos ? "" : target.substr(0, slash + 1)) +
                             ".tracel-" + std::to_string(::getpid()) + "-";
    for (int attempt = 0; attempt < StagedFile::kNamesTried; ++attempt) {
        std::string name =
            stem + std::to_string(g_nameCounter.fetch_add(1, std::memory_order_relaxed)) + ".tmp";
        error = make(name);
        if (error == 0) return name;
        if (error != EEXIST) return {};
    }
    error = EEXIST;
    return {};
}

// Gives the unnamed file `fd` the name `path`, refusing anything there.
int LinkUnnamed(int fd, const std::string& path) {
    if (::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0) return 0;
    // Without the privilege AT_EMPTY_PATH needs: through the descriptor's /proc link.
    if (errno != ENOENT && errno != EPERM) return errno;
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0
                                                                                            : errno;
}

// Puts `waiting` at `target` unless something already exists there.
int RenameNoReplace(const std::string& waiting, const std::string& target) {
    if (::renameat2(AT_FDCWD, waiting.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // File systems without RENAME_NOREPLACE: a hard link also refuses an existing name.
    if (::link(waiting.c_str(), target.c_str()) == 0) {
        ::unlink(waiting.c_str());
        return 0;
    }
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) return errno;
    // Nor hard links (FAT, some network and FUSE file systems): look, then
    // rename, one file at a time so that two of ours never both find the name free.
    static std::mutex lookThenRename;
    std::lock_guard lock(lookThenRename);
    struct stat existing {};
    if (::lstat(target.c_str(), &existing) == 0) return EEXIST;
    if (errno != ENOENT) return errno;
    return ::rename(waiting.c_str(), target.c_str()) == 0 ? 0 : errno;
}

// What ReplaceThatFile finds at the target: 0 when it is that file (or
// link), ENOENT when nothing is there, EEXIST when something else is.
int FindReplaced(const std::string& target, const ReplacedFile& replacing) {
    struct stat st {};
    if (::lstat(target.c_str(), &st) == 0)
        return st.st_dev == replacing.device && st.st_ino == replacing.inode ? 0 : EEXIST;
    return errno;
}

// Puts `waiting` at `target` only while `replacing` is what stands there.
// The exchange is atomic; what it brings back is checked, and put back when
// it is another file (a second run that replaced it meanwhile), so that two
// writers never both replace one file. 0, ENOENT when nothing is at the
// target, EEXIST when something else is, or the errno. `keepWaiting` is set
// when what waits under the name is no longer ours to remove.
int ExchangeWithReplaced(const std::string& waiting, const std::string& target,
                         const ReplacedFile& replacing, bool& keepWaiting) {
    if (::renameat2(AT_FDCWD, waiting.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0) {
        if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
        // File systems without the exchange: look, then rename, with the
        // folder locked against our other processes for that instant.
        const int folder = ::open(FolderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder >= 0) (void)::flock(folder, LOCK_EX);
        int error = FindReplaced(target, replacing);
        if (error == 0 && ::rename(waiting.c_str(), target.c_str()) != 0) error = errno;
        if (folder >= 0) ::close(folder);
        return error;
    }
    struct stat back {};
    if (::lstat(waiting.c_str(), &back) == 0 && back.st_dev == replacing.device &&
        back.st_ino == replacing.inode) {
        ::unlink(waiting.c_str());  // the replaced file, gone now
        return 0;
    }
    // Another file had taken the target: it goes back, and ours stays under
    // its waiting name for the caller to remove.
    if (::renameat2(AT_FDCWD, waiting.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0)
        return EEXIST;
    // It cannot be exchanged back: it goes back over ours, or stays where it is.
    if (::rename(waiting.c_str(), target.c_str()) != 0) keepWaiting = true;
    return EEXIST;
}

// ---- leftovers of processes that ended without removing their names ----

// The process named in a waiting name `.tracel-PID-N.tmp`; 0 for any other name.
pid_t WaitingNamePid(std::string_view name) {
    constexpr std::string_view kPrefix = ".tracel-", kSuffix = ".tmp";
    if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix)) return 0;
    name = name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
    const auto dash = name.find('-');
    if (dash == std::string_view::npos) return 0;
    auto isNumber = [](std::string_view digits) {
        return !digits.empty() && std::all_of(digits.begin(), digits.end(),
                                              [](char c) { return c >= '0' && c <= '9'; });
    };
    if (!isNumber(name.substr(0, dash)) || !isNumber(name.substr(dash + 1))) return 0;
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + dash, pid);
    return error == std::errc() && end == name.data() + dash ? pid : 0;
}

// Removes, in `folder`, the waiting names of processes that no longer exist
// and were ours: a regular file owned by this user, whose process is gone,
// and which no process holds locked (one in another PID namespace, sharing
// the folder, still does).
void RemoveLeftoversIn(int folder) {
    const int listed = ::dup(folder);
    if (listed < 0) return;
    DIR* dir = ::fdopendir(listed);
    if (dir == nullptr) {
        ::close(listed);
        return;
    }
    const pid_t self = ::getpid();
    while (const dirent* entry = ::readdir(dir)) {
        const pid_t pid = WaitingNamePid(entry->d_name);
        if (pid == 0 || pid == self) continue;
        if (::kill(pid, 0) == 0 || errno != ESRCH) continue;  // it exists, or may
        const int fd = ::openat(folder, entry->d_name,
                                O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat open {
        }, named{};
        if (::fstat(fd, &open) == 0 && S_ISREG(open.st_mode) && open.st_uid == ::geteuid() &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::fstatat(folder, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            named.st_dev == open.st_dev && named.st_ino == open.st_ino)
            ::unlinkat(folder, entry->d_name, 0);
        ::close(fd);
    }
    ::closedir(dir);
}

// Once per folder and process, before the first file is made there. A
// folder is known by its spelling and its numbers: a folder removed and made
// again may come back with the numbers of another.
void RemoveLeftoversOnce(const std::string& target) {
    static std::mutex mutex;
    static std::set<std::tuple<std::string, dev_t, ino_t>> swept;
    const std::string path = FolderOf(target);
    const int folder = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return;
    struct stat st {};
    if (::fstat(folder, &st) == 0) {
        std::lock_guard lock(mutex);
        if (swept.emplace(path, st.st_dev, st.st_ino).second) RemoveLeftoversIn(folder);
    }
    ::close(folder);
}

}  // namespace

std::string FolderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

TargetState InspectTarget(const std::string& path) {
    struct stat st {};
    // Whatever keeps us from looking also keeps us from creating: that error comes on Create.
    if (::lstat(path.c_str(), &st) != 0) return {};
    TargetState state;
    state.file = ReplacedFile{st.st_mode & 0777, st.st_uid, st.st_gid, st.st_dev, st.st_ino};
    if (S_ISLNK(st.st_mode)) {
        state.kind = TargetState::Link;
        state.writable = true;  // a link has no permissions of its own to keep
        state.file.link = true;
    } else if (S_ISREG(st.st_mode)) {
        state.kind = TargetState::File;
        // Marked read-only for everyone: kept, even from a process (root) that could write it.
        state.writable = ::access(path.c_str(), W_OK) == 0 && (st.st_mode & 0222) != 0;
    } else {
        state.kind = S_ISDIR(st.st_mode) ? TargetState::Folder : TargetState::NotAFile;
        state.file = {};
    }
    return state;
}

int StagedFile::Create(const std::string& target, Placement placement,
                       std::optional<ReplacedFile> replacing) {
    Discard();
    if (target.empty()) return ENOENT;
    RemoveLeftoversOnce(target);
    int fd = -1;
    std::string name;
    if (!g_namesOnly.load(std::memory_order_relaxed)) {
        fd = ::open(FolderOf(target).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        // EISDIR: a kernel that does not know O_TMPFILE took it for O_DIRECTORY.
        if (fd < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return errno;
    }
    if (fd < 0) {
        NameWork work;
        int error = 0;
        name = MakeFreshName(
            target,
            [&](const std::string& candidate) {
                fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            0666);
                return fd >= 0 ? 0 : errno;
            },
            error);
        if (name.empty()) return error;
        work.Made(name);
    }
    // Held while the file is open: a later run that finds it under its name
    // leaves it alone, whatever process numbers it sees.
    (void)::flock(fd, LOCK_EX | LOCK_NB);
    fd_ = fd;
    waiting_ = std::move(name);
    target_ = target;
    placement_ = placement;
    replacing_ = replacing;
    return 0;
}

int StagedFile::Commit() {
    if (fd_ < 0) return EBADF;
    // Owner and group only where the process may set them; file systems
    // without permission bits keep their own. Neither is a reason to fail.
    if (replacing_ && !replacing_->link) {
        (void)::fchown(fd_, replacing_->owner, replacing_->group);
        (void)::fchmod(fd_, replacing_->mode & 0777);
    }
    int error = ::fsync(fd_) == 0 ? 0 : errno;

    Placement placement = placement_;
    if (placement == Placement::ReplaceThatFile && !replacing_) placement = Placement::NoReplace;
    if (error == 0 && placement == Placement::ReplaceThatFile) {
        const int found = FindReplaced(target_, *replacing_);
        if (found == ENOENT) placement = Placement::NoReplace;  // gone: taken only while free
        if (found != 0 && found != ENOENT) error = found;
    }
    if (error == 0 && waiting_.empty() && placement == Placement::NoReplace) {
        error = LinkUnnamed(fd_, target_);
    } else if (error == 0 && waiting_.empty()) {
        // No rename puts an unnamed file over another: it takes a name first.
        NameWork work;
        waiting_ = MakeFreshName(
            target_, [&](const std::string& candidate) { return LinkUnnamed(fd_, candidate); },
            error);
        if (!waiting_.empty()) work.Made(waiting_);
    }
    if (::close(std::exchange(fd_, -1)) != 0 && error == 0) error = errno;
    if (!waiting_.empty()) {
        NameWork work;
        bool keepWaiting = false;
        if (error == 0 && placement == Placement::NoReplace) {
            error = RenameNoReplace(waiting_, target_);
        } else if (error == 0 && placement == Placement::ReplaceThatFile) {
            error = ExchangeWithReplaced(waiting_, target_, *replacing_, keepWaiting);
            // Gone between the look and the exchange: the name only while free.
            if (error == ENOENT) error = RenameNoReplace(waiting_, target_);
        } else if (error == 0 && ::rename(waiting_.c_str(), target_.c_str()) != 0) {
            error = errno;
        }
        if (error != 0 && !keepWaiting) ::unlink(waiting_.c_str());
        work.Gone(waiting_);
        waiting_.clear();
    }
    return error;
}

void StagedFile::Discard() {
    if (fd_ < 0) return;
    ::close(std::exchange(fd_, -1));
    if (waiting_.empty()) return;  // an unnamed file is gone with its descriptor
    NameWork work;
    ::unlink(waiting_.c_str());
    work.Gone(waiting_);
    waiting_.clear();
}

void StagedFile::WaitUnderNamesOnly(bool namesOnly) {
    g_namesOnly.store(namesOnly);
}

int SyncFolderOf(const std::string& path) {
    const int fd = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    const int error = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return error;
}

bool RemoveStagedFilesOnSignals() {
    if (g_signalsWatched.load()) return true;
    const sigset_t set = EndingSignals();
    sigset_t before;
    if (::pthread_sigmask(SIG_BLOCK, &set, &before) != 0) return false;
    g_blockedBefore = before;
    pthread_attr_t attributes;
    ::pthread_attr_init(&attributes);
    // It only waits and removes names: a small stack, where memory is short.
    (void)::pthread_attr_setstacksize(&attributes, std::size_t(64) << 10);
    ::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    const int started = ::pthread_create(&thread, &attributes, WatchSignals, nullptr);
    ::pthread_attr_destroy(&attributes);
    if (started != 0) {
        ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
        return false;
    }
    (void)::pthread_atfork(nullptr, nullptr, UnblockEndingSignalsInChild);
    g_signalsWatched.store(true);
    return true;
}

void EndOnBrokenPipe() {
    if (g_signalsWatched.load()) {
        ::kill(::getpid(), SIGPIPE);  // to the process, where the watching thread takes it
        for (;;) ::pause();
    }
    std::signal(SIGPIPE, SIG_DFL);
    ::raise(SIGPIPE);
    ::_exit(128 + SIGPIPE);
}

}  // namespace tracel
