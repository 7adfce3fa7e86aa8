// SPDX-License-Identifier: GPL-3.0-or-later
#include "file_commit.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "message_text.h"
#include "thread_budget.h"
#include "tracel/ascii_lower.h"
#include "tracel/gdiplus_flat.h"

namespace tracel::cli {

namespace {

// Committing is shallow: a small stack leaves the address space to the pictures.
constexpr std::size_t kCommitThreadStack = std::size_t(1) << 20;

std::string CannotWrite(const std::string& target, const std::string& reason) {
    return "cannot write " + Quoted(target) + ": " + reason;
}

}  // namespace

// Identifies the file by device and inode number through its open descriptor, so it works before
// the file has its final name. InputAt later finds the same pair by path. A new claim overwrites
// an older one for the same number.
std::optional<RunOutputs::FileId> RunOutputs::Claim(int file, const std::string& input) {
    struct stat st {};
    if (::fstat(file, &st) != 0) return std::nullopt;
    const FileId id{st.st_dev, st.st_ino};
    std::lock_guard lock(mutex_);
    inputs_[id] = input;
    return id;
}

// Undoes a claim whose commit failed. The file system may give the number to another file later,
// which would then be taken for this input's output.
void RunOutputs::Release(const FileId& id) {
    std::lock_guard lock(mutex_);
    inputs_.erase(id);
}

// Called only after a successful commit. A file is kept with each folder because SyncFolderOf is
// given a file's path, not the folder's.
void RunOutputs::Placed(const std::string& target, const std::string& input) {
    std::lock_guard lock(mutex_);
    folders_.emplace(FolderOf(target), target);
    placed_.emplace_back(AsciiLower(target), input);
}

std::optional<std::string> RunOutputs::InputAt(const std::string& target) const {
    struct stat st {};
    // Done before taking the lock, so that a slow file system does not hold up the other jobs. A
    // target that cannot be looked up belongs to nobody.
    if (::stat(target.c_str(), &st) != 0) return std::nullopt;
    std::lock_guard lock(mutex_);
    const auto found = inputs_.find({st.st_dev, st.st_ino});
    if (found != inputs_.end()) return found->second;
    // File systems whose file numbers follow the spelling (some FUSE ones):
    // one of ours put there under another letter case.
    const std::string lower = AsciiLower(target);
    // Both sides are in lower case: "out/Cat.png" placed earlier is found for "out/cat.png".
    for (const auto& [path, input] : placed_)
        if (path == lower) return input;
    return std::nullopt;
}

std::string RunOutputs::SyncFolders() {
    std::lock_guard lock(mutex_);
    std::string failure;
    // A failure does not stop the loop: the other folders are still flushed, and the first error
    // is the one reported.
    for (const auto& [folder, file] : folders_)
        if (const int error = SyncFolderOf(file); error != 0 && failure.empty())
            failure = "cannot flush the folder " + Quoted(folder) + ": " + ErrnoText(error);
    folders_.clear();
    return failure;
}

// Leaves -1 behind, so that the moved-from object's destructor does not close the descriptor now
// owned here.
PendingFile::PendingFile(PendingFile&& other) noexcept
    : encoded_(std::exchange(other.encoded_, -1)),
      bytes_(std::exchange(other.bytes_, 0)),
      destination_(std::move(other.destination_)) {}

PendingFile& PendingFile::operator=(PendingFile&& other) noexcept {
    // Without this test, assigning an object to itself would close its own file.
    if (this != &other) {
        Discard();
        encoded_ = std::exchange(other.encoded_, -1);
        bytes_ = std::exchange(other.bytes_, 0);
        destination_ = std::move(other.destination_);
    }
    return *this;
}

PendingFile::~PendingFile() {
    Discard();
}

// May be called repeatedly. destination_ is left as it is, since Commit still builds its messages
// from it after discarding.
void PendingFile::Discard() {
    if (encoded_ < 0) return;
    ::close(encoded_);
    encoded_ = -1;
    bytes_ = 0;
}

std::string PendingFile::Write(Gdiplus::Image& image, Destination destination,
                               const Gdiplus::CLSID& encoder) {
    return Write([&](int fd) { return TracelSaveImageToFd(image.GetNativeImage(), fd, &encoder); },
                 std::move(destination));
}

std::string PendingFile::Write(const Encode& encode, Destination destination) {
    // Drops an earlier drawing first, so the object holds at most one; after a failed Write it
    // holds none.
    Discard();
    destination_ = std::move(destination);
    const std::string& target = destination_.target;
    encoded_ = ::memfd_create("tracel-cli drawing", MFD_CLOEXEC);
    // Kernels or sandboxes without memfd: an unnamed file in the temporary folder.
    if (encoded_ < 0) encoded_ = ::open(P_tmpdir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (encoded_ < 0) return CannotWrite(target, ErrnoText(errno));
    const Gdiplus::Status s = encode(encoded_);
    // The position after encoding is taken as the size, so `encode` has to leave the descriptor at
    // the end of what it wrote.
    const off_t end = s == Gdiplus::Ok ? ::lseek(encoded_, 0, SEEK_CUR) : -1;
    // Covers a failed encode and a failed lseek alike. The size limit is asked about while the
    // descriptor is still open, hence before Discard.
    if (end < 0) {
        // The drawing is held in memory, but the file size limit counts there too.
        const std::string reason = AtFileSizeLimit(encoded_)
                                       ? WriteErrorText(EFBIG)
                                       : StatusText(s != Gdiplus::Ok ? s : Gdiplus::WriteFailed);
        Discard();
        return CannotWrite(target, reason);
    }
    bytes_ = static_cast<std::size_t>(end);
    return {};
}

// Copies the encoded bytes to fd; 0 or the errno of the failure.
int PendingFile::CopyInto(int fd) const {
    // With its own offset, sendfile reads from the start although Write left the descriptor's
    // position at the end, and it does not move that position.
    off_t from = 0;
    std::size_t left = bytes_;
    while (left > 0) {
        // May copy less than asked, so the loop goes on from where `from` was advanced to.
        const ssize_t n = ::sendfile(fd, encoded_, &from, left);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return EIO;  // the in-memory file is shorter than it was written
        left -= static_cast<std::size_t>(n);
    }
    return 0;
}

// Copies the encoded bytes into a staged file beside the pending one and then puts that in place;
// an empty string means success. The encoded bytes are given up on failure too, so a second call
// reports WrongState.
std::string PendingFile::Commit() {
    const Destination& to = destination_;
    if (encoded_ < 0) return CannotWrite(to.target, StatusText(Gdiplus::WrongState));
    if (to.makeFolder) {
        std::error_code error, looked;
        std::filesystem::create_directories(*to.makeFolder, error);
        // An error does not count if the folder is there after all, for example because another
        // job made it meanwhile. `looked` is separate so that `error` survives for the message.
        if (error && !std::filesystem::is_directory(*to.makeFolder, looked)) {
            Discard();
            return "cannot make the folder " + Quoted(*to.makeFolder) + ": " +
                   ErrnoText(error.value());
        }
    }
    StagedFile file;
    const auto placement =
        to.replacing ? StagedFile::Placement::ReplaceThatFile : StagedFile::Placement::NoReplace;
    if (const int error = file.Create(to.target, placement, to.replacing)) {
        Discard();
        return CannotWrite(to.target, ErrnoText(error));
    }
    int error = CopyInto(file.fd());
    // Frees the encoded bytes as soon as they are copied, whether or not that worked, instead of
    // holding them through the rest of the commit.
    Discard();
    // Claimed before it shows, so that a job it stands in the way of can tell whose it is.
    std::optional<RunOutputs::FileId> claimed;
    if (error == 0 && to.outputs) claimed = to.outputs->Claim(file.fd(), to.input);
    if (error == 0) error = file.Commit();
    if (error == 0) {
        if (to.outputs) to.outputs->Placed(to.target, to.input);
        return {};
    }
    if (claimed) to.outputs->Release(*claimed);
    if (error != EEXIST) return CannotWrite(to.target, WriteErrorText(error));
    // Another job's output is looked for first, because advice about --force would not help there:
    // a/cat.jpg and b/cat.jpg drawn into one folder both want sketch_cat.jpg, and the later one is
    // told which input has it.
    if (const auto other = to.outputs ? to.outputs->InputAt(to.target) : std::nullopt)
        return Quoted(to.target) + " is already the output of " + Quoted(*other);
    if (!to.force) return Quoted(to.target) + " exists; use --force to replace it";
    return Quoted(to.target) +
           (to.replacing ? " was replaced during the run" : " appeared during the run") +
           "; --force replaces only what was there before";
}

CommitQueue::CommitQueue(unsigned threads, std::size_t maxWaiting, std::size_t maxWaitingBytes)
    : maxWaiting_(maxWaiting == 0 ? 1 : maxWaiting), maxWaitingBytes_(maxWaitingBytes) {
    // Where processes are limited, the threads that started serve alone.
    threads_.reserve(threads == 0 ? 1 : threads);
    while (threads_.size() < threads_.capacity()) {
        const std::optional<pthread_t> thread = StartThread(kCommitThreadStack, ServeThread, this);
        if (!thread) break;
        threads_.push_back(*thread);
    }
    // With no thread at all, submitted files would never be committed and Submit could wait
    // forever.
    if (threads_.empty())
        throw std::system_error(EAGAIN, std::generic_category(), "no commit thread");
}

CommitQueue::~CommitQueue() {
    Close();
}

// The threads finish what is waiting before they leave, so this returns once all of it is
// committed. Clearing threads_ lets the destructor call it again. A file submitted afterwards
// would find no thread to serve it.
void CommitQueue::Close() {
    {
        // Set under the lock, or a thread that has just found nothing to do could miss the wake-up
        // and sleep on.
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    work_.notify_all();
    for (const pthread_t thread : threads_) ::pthread_join(thread, nullptr);
    threads_.clear();
}

void CommitQueue::Submit(PendingFile&& file, Done&& done) {
    std::unique_lock lock(mutex_);
    // Read before the move below, which sets the file's count to 0.
    const std::size_t bytes = file.Bytes();
    room_.wait(lock, [&] {
        // An empty queue takes a file of any size, since one larger than the whole limit would
        // otherwise wait forever. With a limit of 100 bytes and 70 waiting, a file of 40 waits,
        // while one of 150 enters once the queue is empty. Files being committed no longer count.
        return waiting_.empty() ||
               (waiting_.size() < maxWaiting_ && waitingBytes_ + bytes <= maxWaitingBytes_);
    });
    waiting_.emplace_back(std::move(file), std::move(done));
    waitingBytes_ += bytes;
    lock.unlock();
    work_.notify_one();
}

void* CommitQueue::ServeThread(void* queue) {
    static_cast<CommitQueue*>(queue)->Serve();
    return nullptr;
}

void CommitQueue::Serve() {
    for (;;) {
        std::unique_lock lock(mutex_);
        work_.wait(lock, [&] { return closing_ || !waiting_.empty(); });
        if (waiting_.empty()) return;  // closing, and nothing left to commit
        // Moved out of the queue so that the slow commit runs without the lock, leaving Submit and
        // the other threads free.
        auto [file, done] = std::move(waiting_.front());
        waiting_.pop_front();
        // Has to happen before Commit, which sets the count to 0; this takes off exactly what
        // Submit added.
        waitingBytes_ -= file.Bytes();
        lock.unlock();
        room_.notify_all();  // waiters ask for different room: each looks again
        // Nothing may leave this thread: an exception would end the process.
        std::string failure;
        try {
            failure = file.Commit();
        } catch (const std::exception&) {
            file = PendingFile();  // nothing is left of it
            failure = StatusText(Gdiplus::OutOfMemory);
        }
        try {
            // Called without the lock on this thread, after success with an empty string and after
            // failure with the reason.
            done(failure);
        } catch (...) {
            // Done does not throw; were it to, the process would end here.
        }
    }
}

}  // namespace tracel::cli
