// SPDX-License-Identifier: GPL-3.0-or-later
#include "batch.h"

#include <sys/stat.h>
#include <tbb/task_arena.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <new>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "file_commit.h"
#include "message_text.h"
#include "thread_budget.h"
#include "tracel/encoder_lookup.h"
#include "tracel/file_drawing.h"
#include "tracel/pixel_buffer.h"
#include "tracel/utf16.h"

namespace tracel::cli {

namespace {

using namespace Gdiplus;

// Encoded drawings waiting for the disk are held in memory up to this much.
constexpr std::size_t kMaxWaitingBytes = std::size_t(256) << 20;

// How the jobs of a run are drawn.
struct JobSettings {
    RenderMode mode = RenderMode::Grayscale;
    RunOutputs* outputs = nullptr;
    // Memory that ran short while other jobs ran leaves the job to be drawn
    // again alone (ShortOfMemory), unreported.
    bool deferShortMemory = false;
    // Pictures with transparency or a palette are flattened and drawn.
    bool flatten = false;
};

// A job is drawn again alone only when nothing of it has been read from or
// written to a stream.
bool MayDefer(const Job& job, const JobSettings& settings) {
    return settings.deferShortMemory && !job.fromStdin && !job.toStdout;
}

// Encodes the drawing to standard output, or into `pending` for its file.
// "" or why it failed.
std::string WriteDrawing(const Job& job, const JobSettings& settings, PendingFile& pending,
                         const PendingFile::Encode& encode) {
    if (job.toStdout) {
        const Status s = encode(STDOUT_FILENO);
        if (s == Ok) return {};
        return "cannot write standard output: " +
               (AtFileSizeLimit(STDOUT_FILENO) ? WriteErrorText(EFBIG) : StatusText(s));
    }
    return pending.Write(encode, Destination{job.output, job.replace, job.replacing, job.display,
                                             settings.outputs, job.makeFolder});
}

// What a failed encode's reason adds: a lossless WebP is the one format
// whose writing takes many times the drawing's memory (libwebp's own).
std::string EncodeHint(const Job& job, Status encoded) {
    static const std::optional<CLSID> webp = EncoderForFormat("webp");
    if (encoded != OutOfMemory || !webp || !(job.encoder == *webp)) return {};
    return " (a lossless WebP takes about 13 bytes a pixel to write; PNG far less)";
}

// Standard input that is a regular file from its start (`< photo.jpg`) is
// read as a named file is, mapped, so memory follows the picture, not the
// file; anything else is read once, as it arrives.
bool StandardInputIsAWholeFile() {
    struct stat st {};
    return ::fstat(STDIN_FILENO, &st) == 0 && S_ISREG(st.st_mode) &&
           ::lseek(STDIN_FILENO, 0, SEEK_CUR) == 0;
}

// Decodes, draws and encodes one job. A drawing bound for a file comes back
// in `pending`, still to be committed; `warning` is what to say once it is.
Outcome DrawJobUnguarded(const Job& job, const JobSettings& settings, Console& console,
                         std::uint64_t& pixels, PendingFile& pending, std::string& warning) {
    if (!job.refusal.empty()) {
        console.Error(job.display, job.refusal);
        return Outcome::Failed;
    }
    FileDrawing drawing(settings.mode, settings.flatten, "; see --max-pixels");
    const DrawingStatus drawn =
        drawing.Draw(!job.fromStdin                ? PictureInput::FromPath(job.input)
                     : StandardInputIsAWholeFile() ? PictureInput::FromDescriptor(STDIN_FILENO)
                                                   : PictureInput::FromPipe(STDIN_FILENO));
    pixels = drawn.pixels;
    if (drawn.IsFailure()) {
        if (MayDefer(job, settings) && drawn.ShortOfMemory()) return Outcome::ShortOfMemory;
        console.Error(job.display, drawn.reason);
        return Outcome::Failed;
    }
    Status encoded = Ok;
    const std::string failure = WriteDrawing(
        job, settings, pending, [&](int fd) { return encoded = drawing.Encode(fd, job.encoder); });
    if (!failure.empty()) {
        // Short of memory among the others, it is encoded again alone, as decodes are.
        if (MayDefer(job, settings) && encoded == OutOfMemory) {
            pending = PendingFile();
            return Outcome::ShortOfMemory;
        }
        console.Error(job.display, failure + EncodeHint(job, encoded));
        return Outcome::Failed;
    }
    if (drawn.outcome == DrawingStatus::WrittenAsDecoded) {
        warning = drawn.reason;
        return Outcome::WrittenAsDecoded;
    }
    return Outcome::Drawn;
}

Outcome DrawJob(const Job& job, const JobSettings& settings, Console& console,
                std::uint64_t& pixels, PendingFile& pending, std::string& warning) {
    try {
        return DrawJobUnguarded(job, settings, console, pixels, pending, warning);
    } catch (const std::bad_alloc&) {
        pending = PendingFile();
        if (MayDefer(job, settings)) return Outcome::ShortOfMemory;
        console.Error(job.display, StatusText(OutOfMemory));
    } catch (const std::exception& e) {
        console.Error(job.display, e.what());
    }
    pending = PendingFile();
    return Outcome::Failed;
}

// The end of a drawn job: its commit's failure, or else its warning.
Outcome Conclude(const Job& job, Outcome drawn, const std::string& commitFailure,
                 const std::string& warning, Console& console) {
    if (!commitFailure.empty()) {
        console.Error(job.display, commitFailure);
        return Outcome::Failed;
    }
    if (!warning.empty()) console.Warning(job.display, warning);
    return drawn;
}

// Puts the file in place here and now, when there is one.
Outcome CommitHere(const Job& job, Outcome drawn, PendingFile& pending, const std::string& warning,
                   Console& console) {
    if (drawn == Outcome::Failed || drawn == Outcome::ShortOfMemory) return drawn;
    return Conclude(job, drawn, pending.IsOpen() ? pending.Commit() : std::string(), warning,
                    console);
}

}  // namespace

Outcome RunJob(const Job& job, RenderMode mode, Console& console, std::uint64_t& pixels) {
    PendingFile pending;
    std::string warning;
    const Outcome drawn = DrawJob(job, JobSettings{mode}, console, pixels, pending, warning);
    return CommitHere(job, drawn, pending, warning, console);
}

namespace {

// The threads the run draws on: those that could start, said when fewer than asked for.
unsigned AffordableThreads(const DrawingThreads& drawing, unsigned threads, Console& console) {
    const unsigned affordable = drawing.count();
    if (affordable < threads)
        console.General("only " + std::to_string(affordable) + " of " + std::to_string(threads) +
                        " threads can start here; drawing " + std::to_string(affordable) +
                        (affordable == 1 ? " file" : " files") + " at a time");
    return std::min(affordable, threads);
}

// The files drawn at once: as many as the descriptors left can serve, said
// when fewer than asked for.
unsigned FilesOpenAtOnce(const DescriptorShare& share, unsigned threads, Console& console) {
    if (share.threads < threads)
        console.General("only " + std::to_string(share.threads) + " of " + std::to_string(threads) +
                        " files can be open at once here (ulimit -n); drawing " +
                        std::to_string(share.threads) + (share.threads == 1 ? " file" : " files") +
                        " at a time");
    return std::min(share.threads, threads);
}

// The largest files first, so that no big picture is left running alone at
// the end; a single thread keeps the order given.
std::vector<std::size_t> DrawingOrder(const std::vector<Job>& jobs, unsigned threads) {
    std::vector<std::size_t> order(jobs.size());
    std::iota(order.begin(), order.end(), std::size_t(0));
    if (threads > 1)
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            return jobs[a].inputBytes > jobs[b].inputBytes;
        });
    return order;
}

// What the jobs of one run share while they are drawn.
class BatchRun {
  public:
    BatchRun(const std::vector<Job>& jobs, RenderMode mode, bool flatten, Console& console)
        : jobs_(jobs), mode_(mode), flatten_(flatten), console_(console) {}

    // Draws the jobs in `order` on the threads of `drawing`, the commit
    // threads of `share` putting files in place; jobs short of memory among the others
    // are kept for DrawDeferredAlone. Every file is in place when it returns.
    void DrawAll(const std::vector<std::size_t>& order, DrawingThreads& drawing,
                 const DescriptorShare& share);
    // Draws again, one at a time, the jobs memory ran short for.
    void DrawDeferredAlone();
    // Flushes the folders that took files and ends the progress line; the exit status.
    int ExitStatus();

  private:
    void Finish(Outcome outcome, std::uint64_t pixels) {
        if (outcome == Outcome::Failed) anyFailed_.store(true, std::memory_order_relaxed);
        console_.FileDone(pixels);
    }
    // Draws one job and hands its file to `commits`, or commits it here.
    void DrawOne(std::size_t index, const JobSettings& settings, CommitQueue* commits);
    // DrawOne, where memory that runs out around the drawing (its messages,
    // the list of deferred jobs) fails that job and no other.
    void DrawOneGuarded(std::size_t index, const JobSettings& settings, CommitQueue* commits);

    const std::vector<Job>& jobs_;
    RenderMode mode_;
    bool flatten_;
    Console& console_;
    RunOutputs outputs_;
    std::atomic<bool> anyFailed_{false};
    std::mutex deferredMutex_;
    std::vector<std::size_t> deferred_;  // short of memory among the others: drawn again alone
};

void BatchRun::DrawOne(std::size_t index, const JobSettings& settings, CommitQueue* commits) {
    const Job& job = jobs_[index];
    std::uint64_t pixels = 0;
    PendingFile pending;
    std::string warning;
    const Outcome drawn = DrawJob(job, settings, console_, pixels, pending, warning);
    if (drawn == Outcome::ShortOfMemory) {
        std::lock_guard lock(deferredMutex_);
        deferred_.push_back(index);
        return;
    }
    if (commits && pending.IsOpen()) {
        try {
            auto done = [this, &job, drawn, warning, pixels](const std::string& failure) {
                try {
                    Finish(Conclude(job, drawn, failure, warning, console_), pixels);
                } catch (...) {
                    anyFailed_.store(true);  // no memory left to say how it ended
                }
            };
            commits->Submit(std::move(pending), std::move(done));
            return;
        } catch (const std::exception&) {
            // No room to queue it: it is committed here instead.
        }
    }
    Finish(CommitHere(job, drawn, pending, warning, console_), pixels);
}

void BatchRun::DrawOneGuarded(std::size_t index, const JobSettings& settings,
                              CommitQueue* commits) {
    try {
        DrawOne(index, settings, commits);
    } catch (...) {
        anyFailed_.store(true);
        try {
            console_.Error(jobs_[index].display, StatusText(OutOfMemory));
            console_.FileDone(0);
        } catch (...) {
        }
    }
}

void BatchRun::DrawAll(const std::vector<std::size_t>& order, DrawingThreads& drawing,
                       const DescriptorShare& share) {
    const unsigned threads = drawing.count();
    const JobSettings settings{mode_, &outputs_, threads > 1, flatten_};
    // Files are created, flushed and renamed into place on threads that
    // mostly wait for the disk, one for each drawing thread, so that
    // drawing goes on meanwhile; without them (they could not start, or a
    // single file leaves nothing to draw meanwhile), here.
    std::optional<CommitQueue> commits;
    const unsigned queued = std::min(share.committers, threads);
    try {
        if (queued > 0) commits.emplace(queued, share.waiting, kMaxWaitingBytes);
    } catch (const std::exception&) {
        commits.reset();
    }
    std::atomic<std::size_t> next{0};
    // One file at a time per thread; the filters' row bands share the same threads.
    drawing.Run([&] {
        for (std::size_t k; (k = next.fetch_add(1)) < order.size();)
            DrawOneGuarded(order[k], settings, commits ? &*commits : nullptr);
    });
}

void BatchRun::DrawDeferredAlone() {
    if (deferred_.empty()) return;
    console_.General("memory ran short; " + std::to_string(deferred_.size()) +
                     (deferred_.size() == 1 ? " file is" : " files are") +
                     " drawn again one at a time");
    std::sort(deferred_.begin(), deferred_.end());
    const JobSettings alone{mode_, &outputs_, false, flatten_};
    tbb::task_arena single{1};
    for (const std::size_t index : deferred_)
        single.execute([&] { DrawOneGuarded(index, alone, nullptr); });
}

int BatchRun::ExitStatus() {
    // The new names last through a power cut from here on.
    if (const std::string failure = outputs_.SyncFolders(); !failure.empty()) {
        console_.General(failure);
        anyFailed_.store(true);
    }
    console_.EndProgress();
    return anyFailed_.load() ? kExitSomeFailed : kExitAllDrawn;
}

}  // namespace

// Below this size an input's picture is too small to share between threads
// (a quality-90 JPEG of about 0.2 megapixels, drawn in a few milliseconds):
// a 64x43 JPEG took 16 ms of processor time with 15 threads started, 7 ms
// with none.
constexpr std::uint64_t kSmallestSharedInput = std::uint64_t(64) << 10;

int RunBatch(const std::vector<Job>& jobs, RenderMode mode, bool flatten, unsigned threads,
             Console& console) {
    // Each picture takes the pixel blocks of the pictures before it; they go
    // back to the system when the batch ends. A single picture's go back as
    // they are freed (its row ring, before the drawing is encoded).
    std::optional<imaging::PixelBufferReuse> reuse;
    if (jobs.size() > 1) reuse.emplace();
    console.StartProgress(jobs.size());
    // Commit threads: one per file drawn at once, none for a single file.
    auto committers = [&](unsigned drawing) {
        return jobs.size() > 1 ? unsigned(std::min<std::size_t>(drawing, jobs.size())) : 0u;
    };
    // A single small file is drawn on this thread alone: starting the others
    // would cost more than they save.
    if (jobs.size() == 1 && !jobs[0].fromStdin && jobs[0].inputBytes < kSmallestSharedInput)
        threads = 1;
    // Fewer files at once where open files are limited, so that none fails for it.
    threads = FilesOpenAtOnce(ShareDescriptors(threads, committers(threads)), threads, console);
    // Fewer threads where memory or processes are limited, all started
    // before the batch runs and kept; no thread starts once it runs.
    FitAllocatorToAddressSpace();
    DrawingThreads drawing(threads);
    threads = AffordableThreads(drawing, threads, console);
    BatchRun run(jobs, mode, flatten, console);
    run.DrawAll(DrawingOrder(jobs, threads), drawing,
                ShareDescriptors(threads, committers(threads)));
    run.DrawDeferredAlone();
    return run.ExitStatus();
}

}  // namespace tracel::cli
