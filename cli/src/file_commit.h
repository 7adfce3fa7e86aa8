// SPDX-License-Identifier: GPL-3.0-or-later
// Drawings reach their files in two steps: the thread that drew a picture
// encodes it into memory; creating the file beside its target, flushing it to
// the disk and renaming it into place wait for the disk (and for each other:
// every file created or renamed waits for the journal that the others' flushes
// keep busy), so they run on threads of their own and the drawing threads go
// on to the next picture.
#pragma once

#include <pthread.h>
#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tracel/image_objects.h"
#include "tracel/staged_file.h"

namespace tracel::cli {

// The files this run has put in place, by identity and by folder: which input
// a file that stands in another's way was drawn from, and which folders to
// flush once everything is in.
class RunOutputs {
  public:
    using FileId = std::pair<dev_t, ino_t>;
    // `file` (an open descriptor) is about to be put in place for `input`.
    std::optional<FileId> Claim(int file, const std::string& input);
    // It failed, and its identity is free again.
    void Release(const FileId& id);
    // It is in place at `target`.
    void Placed(const std::string& target, const std::string& input);
    // The input whose drawing stands at `target`, when one of this run's does.
    std::optional<std::string> InputAt(const std::string& target) const;
    // Flushes each folder that took a file; "" or why a folder failed.
    std::string SyncFolders();

  private:
    mutable std::mutex mutex_;
    std::map<FileId, std::string> inputs_;
    std::map<std::string, std::string> folders_;               // folder -> one file placed there
    std::vector<std::pair<std::string, std::string>> placed_;  // target, lowered -> input
};

// Where a drawing goes. With --force, only the file that stood at the target
// when the batch was planned is replaced, and only while it is still there.
struct Destination {
    std::string target;
    bool force = false;
    std::optional<ReplacedFile> replacing;
    std::string input;              // the input's name in messages
    RunOutputs* outputs = nullptr;  // the run's record, when there is one
    // A folder to make first when it is missing (-d).
    std::optional<std::string> makeFolder;
};

// An encoded drawing held in memory, bound for its target; one that is
// dropped uncommitted leaves nothing behind.
class PendingFile {
  public:
    PendingFile() = default;
    PendingFile(PendingFile&& other) noexcept;
    PendingFile& operator=(PendingFile&& other) noexcept;
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;
    ~PendingFile();

    // Writes the encoded file to the descriptor it is given.
    using Encode = std::function<Gdiplus::Status(int fd)>;
    // Encodes for `destination`. "" or why it failed.
    std::string Write(const Encode& encode, Destination destination);
    // Encodes `image` for `destination`.
    std::string Write(Gdiplus::Image& image, Destination destination,
                      const Gdiplus::CLSID& encoder);
    // Writes the file beside its target, flushes it to the disk and puts it in
    // place, replacing only the file the destination names and refusing
    // anything else there, even a file that appeared after the batch was
    // checked. "" or why it failed; no temporary file is left either way.
    std::string Commit();
    // Encoded and not yet committed or dropped.
    bool IsOpen() const { return encoded_ >= 0; }
    // The size of the encoded file.
    std::size_t Bytes() const { return bytes_; }

  private:
    void Discard();
    int CopyInto(int fd) const;

    int encoded_ = -1;  // an anonymous in-memory file
    std::size_t bytes_ = 0;
    Destination destination_;
};

// Commits pending files on up to `threads` threads of its own, those that
// can start (at least one). At most
// `maxWaiting` files and `maxWaitingBytes` of them wait at a time (Submit
// blocks until there is room; a file larger than that waits alone), so open
// files and memory stay bounded however fast pictures are drawn.
class CommitQueue {
  public:
    // Called on a commit thread with Commit's result; it must not throw.
    using Done = std::function<void(const std::string& failure)>;

    CommitQueue(unsigned threads, std::size_t maxWaiting, std::size_t maxWaitingBytes);
    // Commits everything submitted, then ends its threads.
    ~CommitQueue();
    CommitQueue(const CommitQueue&) = delete;
    CommitQueue& operator=(const CommitQueue&) = delete;

    // Takes the file only when it is queued: after a throw, the caller still has it.
    void Submit(PendingFile&& file, Done&& done);

  private:
    static void* ServeThread(void* queue);
    void Serve();
    void Close();

    std::mutex mutex_;
    std::condition_variable work_;
    std::condition_variable room_;
    std::deque<std::pair<PendingFile, Done>> waiting_;
    std::size_t maxWaiting_;
    std::size_t maxWaitingBytes_;
    std::size_t waitingBytes_ = 0;
    bool closing_ = false;
    std::vector<pthread_t> threads_;
};

}  // namespace tracel::cli
