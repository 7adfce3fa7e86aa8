#include "file_commit.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "message_text.h"
#include "tracel/gdiplus_flat.h"
#include "tracel/staged_file.h"

namespace tracel::cli {

namespace {

std::string CannotWrite(const std::string& target, const std::string& reason) {
    return "cannot write " + Quoted(target) + ": " + reason;
}

}  // namespace

PendingFile::PendingFile(PendingFile&& other) noexcept
    : encoded_(std::exchange(other.encoded_, -1)),
      bytes_(std::exchange(other.bytes_, 0)),
      target_(std::move(other.target_)),
      replace_(other.replace_),
      keptMode_(other.keptMode_) {}

PendingFile& PendingFile::operator=(PendingFile&& other) noexcept {
    if (this != &other) {
        Discard();
        encoded_ = std::exchange(other.encoded_, -1);
        bytes_ = std::exchange(other.bytes_, 0);
        target_ = std::move(other.target_);
        replace_ = other.replace_;
        keptMode_ = other.keptMode_;
    }
    return *this;
}

PendingFile::~PendingFile() {
    Discard();
}

void PendingFile::Discard() {
    if (encoded_ < 0) return;
    ::close(encoded_);
    encoded_ = -1;
    bytes_ = 0;
}

std::string PendingFile::Write(Gdiplus::Image& image, const std::string& target,
                               const Gdiplus::CLSID& encoder, bool replace) {
    Discard();
    target_ = target;
    replace_ = replace;
    keptMode_.reset();
    if (replace) {
        const TargetState existing = InspectTarget(target);
        if (existing.kind == TargetState::NotAFile)
            return CannotWrite(target, StatusText(Gdiplus::NotAFile));
        // Without write permission on the target, replacing it would be a surprise.
        if (existing.kind == TargetState::File && !existing.writable)
            return CannotWrite(target, StatusText(Gdiplus::AccessDenied));
        keptMode_ = existing.KeptMode();
    }
    encoded_ = ::memfd_create("tracel-cli drawing", MFD_CLOEXEC);
    // Kernels or sandboxes without memfd: an unnamed file in the temporary folder.
    if (encoded_ < 0) encoded_ = ::open(P_tmpdir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (encoded_ < 0) return CannotWrite(target, ErrnoText(errno));
    const Gdiplus::Status s = TracelSaveImageToFd(image.GetNativeImage(), encoded_, &encoder);
    const off_t end = s == Gdiplus::Ok ? ::lseek(encoded_, 0, SEEK_CUR) : -1;
    if (end < 0) {
        Discard();
        return CannotWrite(target, StatusText(s != Gdiplus::Ok ? s : Gdiplus::WriteFailed));
    }
    bytes_ = static_cast<std::size_t>(end);
    return {};
}

// Copies the encoded bytes to fd; 0 or the errno of the failure.
int PendingFile::CopyInto(int fd) const {
    off_t from = 0;
    std::size_t left = bytes_;
    while (left > 0) {
        const ssize_t n = ::sendfile(fd, encoded_, &from, left);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return EIO;  // the in-memory file is shorter than it was written
        left -= static_cast<std::size_t>(n);
    }
    return 0;
}

std::string PendingFile::Commit() {
    if (encoded_ < 0) return CannotWrite(target_, StatusText(Gdiplus::WrongState));
    StagedFile file;
    const auto placement =
        replace_ ? StagedFile::Placement::Replace : StagedFile::Placement::NoReplace;
    if (const int error = file.Create(target_, placement, keptMode_)) {
        Discard();
        return CannotWrite(target_, ErrnoText(error));
    }
    int error = CopyInto(file.fd());
    Discard();
    if (error == 0) error = file.Commit();
    if (error == 0) return {};
    if (error == EEXIST && !replace_) return Quoted(target_) + " exists; use --force to replace it";
    return CannotWrite(target_, ErrnoText(error));
}

CommitQueue::CommitQueue(unsigned threads, std::size_t maxWaiting, std::size_t maxWaitingBytes)
    : maxWaiting_(maxWaiting == 0 ? 1 : maxWaiting), maxWaitingBytes_(maxWaitingBytes) {
    try {
        for (unsigned t = 0; t < (threads == 0 ? 1 : threads); ++t)
            threads_.emplace_back([this] { Serve(); });
    } catch (...) {
        Close();  // the threads already started end before the members go
        throw;
    }
}

CommitQueue::~CommitQueue() {
    Close();
}

void CommitQueue::Close() {
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    work_.notify_all();
    for (std::thread& t : threads_)
        if (t.joinable()) t.join();
    threads_.clear();
}

void CommitQueue::Submit(PendingFile&& file, Done&& done) {
    std::unique_lock lock(mutex_);
    const std::size_t bytes = file.Bytes();
    room_.wait(lock, [&] {
        return waiting_.empty() ||
               (waiting_.size() < maxWaiting_ && waitingBytes_ + bytes <= maxWaitingBytes_);
    });
    waiting_.emplace_back(std::move(file), std::move(done));
    waitingBytes_ += bytes;
    lock.unlock();
    work_.notify_one();
}

void CommitQueue::Serve() {
    for (;;) {
        std::unique_lock lock(mutex_);
        work_.wait(lock, [&] { return closing_ || !waiting_.empty(); });
        if (waiting_.empty()) return;  // closing, and nothing left to commit
        auto [file, done] = std::move(waiting_.front());
        waiting_.pop_front();
        waitingBytes_ -= file.Bytes();
        lock.unlock();
        room_.notify_all();  // waiters ask for different room: each looks again
        const std::string failure = file.Commit();
        done(failure);
    }
}

}  // namespace tracel::cli
