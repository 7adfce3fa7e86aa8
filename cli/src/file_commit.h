// Drawings reach their files in two steps: the thread that drew a picture
// encodes it into a temporary file beside its target; making that file
// durable and renaming it into place waits for the disk, so it runs on
// threads of its own and the drawing threads go on to the next picture.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tracel/image_objects.h"

namespace tracel::cli {

// An encoded drawing in a temporary file beside its target, not yet in place.
// One that is dropped unfinished leaves nothing behind.
class PendingFile {
  public:
    PendingFile() = default;
    PendingFile(PendingFile&& other) noexcept;
    PendingFile& operator=(PendingFile&& other) noexcept;
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;
    ~PendingFile();

    // Encodes `image` into a new temporary file beside `target`. With
    // `replace`, a target that exists must be a file the user may write, and
    // its permission bits pass to the new file. "" or why it failed.
    std::string Write(Gdiplus::Image& image, const std::string& target,
                      const Gdiplus::CLSID& encoder, bool replace);
    // Flushes the file to the disk and puts it at its target, replacing what
    // is there when `replace` and refusing anything there otherwise, even a
    // file that appeared after the batch was checked. "" or why it failed;
    // the temporary file is gone either way.
    std::string Commit();
    // Written and not yet committed or dropped.
    bool IsOpen() const { return fd_ >= 0; }

  private:
    void Discard();

    int fd_ = -1;
    std::string temporary_;
    std::string target_;
    bool replace_ = false;
    bool keepMode_ = false;
    mode_t mode_ = 0;
};

// Commits pending files on `threads` threads of its own. At most
// `maxWaiting` files wait at a time (Submit blocks until there is room), so
// open files and temporary files stay bounded however fast pictures are drawn.
class CommitQueue {
  public:
    // Called on a commit thread with Commit's result; it must not throw.
    using Done = std::function<void(const std::string& failure)>;

    CommitQueue(unsigned threads, std::size_t maxWaiting);
    // Commits everything submitted, then ends its threads.
    ~CommitQueue();
    CommitQueue(const CommitQueue&) = delete;
    CommitQueue& operator=(const CommitQueue&) = delete;

    // Takes the file only when it is queued: after a throw, the caller still has it.
    void Submit(PendingFile&& file, Done&& done);

  private:
    void Serve();
    void Close();

    std::mutex mutex_;
    std::condition_variable work_;
    std::condition_variable room_;
    std::deque<std::pair<PendingFile, Done>> waiting_;
    std::size_t maxWaiting_;
    bool closing_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace tracel::cli
