// SPDX-License-Identifier: GPL-3.0-or-later
#include "batch.h"

#include <fcntl.h>
#include <tbb/global_control.h>
#include <tbb/info.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "file_commit.h"
#include "message_text.h"
#include "thread_budget.h"
#include "tracel/flatten.h"
#include "tracel/image_objects.h"
#include "tracel/pixel_buffer.h"
#include "tracel/row_stream.h"
#include "tracel/streamed_drawing.h"
#include "tracel/utf16.h"

namespace tracel::cli {

namespace {

using namespace Gdiplus;

// Encoded drawings waiting for the disk are held in memory up to this much.
constexpr std::size_t kMaxWaitingBytes = std::size_t(256) << 20;

// The same bound the library puts on a file it reads.
constexpr std::size_t kMaxInputBytes = std::size_t(2) << 30;

std::string ReadReason(Status status) {
    std::string reason = StatusText(status);
    if (status == ImageTooLarge)
        reason +=
            " (over " + std::to_string(TracelGetMaxDecodePixels()) + " pixels; see --max-pixels)";
    return reason;
}

// Why an input could not be opened, in the words of the other reasons.
std::string OpenFailure(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR:
            return StatusText(FileNotFound);
        case EACCES:
        case EPERM:
            return StatusText(AccessDenied);
        case ELOOP:
            return "too many levels of symbolic links";
        case ENAMETOOLONG:
            return "file name too long";
        case EMFILE:
        case ENFILE:
            return "too many open files";
        case ENOMEM:
            return StatusText(OutOfMemory);
        default:
            return std::string("cannot open: ") + ErrnoText(error);
    }
}

// Standard input in full; false with a reason when it cannot be read.
bool ReadStandardInput(std::vector<std::uint8_t>& bytes, std::string& reason) {
    std::uint8_t chunk[1 << 16];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            reason = std::string("read error: ") + ErrnoText(errno);
            return false;
        }
        if (n == 0) return true;
        if (bytes.size() + std::size_t(n) > kMaxInputBytes) {
            reason = "over 2 GiB on standard input; give the file by name instead";
            return false;
        }
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
}

const char* WhyNotDrawn(PixelFormat format) {
    switch (format) {
        case PixelFormat32bppARGB:
            return "the picture has transparency";
        case PixelFormat8bppIndexed:
            return "the picture has a palette";
        default:
            return "the picture is not 24-bit colour";
    }
}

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

// An input descriptor, closed once the file is read.
struct FileDescriptor {
    int fd = -1;
    FileDescriptor() = default;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { Close(); }
    void Close() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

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
    return pending.Write(
        encode, Destination{job.output, job.replace, job.replacing, job.display, settings.outputs});
}

// The end of a streamed drawing: the decode's status `read`, then the finish
// of the plane and its encode. A failure found late (a file damaged halfway)
// comes before anything is encoded, so nothing is written.
Outcome FinishStreamed(const Job& job, const JobSettings& settings, Console& console,
                       StreamedDrawing& streamed, Status read, std::uint64_t& pixels,
                       PendingFile& pending) {
    const Status drawn = read == Ok ? streamed.Finish() : read;
    if (drawn != Ok) {
        if (MayDefer(job, settings) && drawn == OutOfMemory) return Outcome::ShortOfMemory;
        console.Error(job.display, streamed.DrawingFailed()
                                       ? std::string("drawing failed: ") + StatusText(drawn)
                                       : ReadReason(drawn));
        return Outcome::Failed;
    }
    const imaging::GrayPicture gray = streamed.Gray();
    pixels = std::uint64_t(gray.width) * gray.height;
    const std::string failure = WriteDrawing(job, settings, pending, [&](int fd) {
        return imaging::SaveGrayToFd(gray, fd, job.encoder);
    });
    if (!failure.empty()) {
        console.Error(job.display, failure);
        return Outcome::Failed;
    }
    return Outcome::Drawn;
}

// Decodes, draws and encodes one job. A drawing bound for a file comes back
// in `pending`, still to be committed; `warning` is what to say once it is.
Outcome DrawJobUnguarded(const Job& job, const JobSettings& settings, Console& console,
                         std::uint64_t& pixels, PendingFile& pending, std::string& warning) {
    const bool mayDefer = MayDefer(job, settings);
    if (!job.refusal.empty()) {
        console.Error(job.display, job.refusal);
        return Outcome::Failed;
    }

    std::vector<std::uint8_t> bytes;
    if (job.fromStdin) {
        std::string reason;
        if (!ReadStandardInput(bytes, reason)) {
            console.Error(job.display, reason);
            return Outcome::Failed;
        }
        if (bytes.empty()) {
            console.Error(job.display, StatusText(EmptyFile));
            return Outcome::Failed;
        }
    }
    // Opened here, so that a failure says what the system said.
    FileDescriptor input;
    if (!job.fromStdin) {
        input.fd = ::open(job.input.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (input.fd < 0) {
            console.Error(job.display, OpenFailure(errno));
            return Outcome::Failed;
        }
    }
    {
        // An upright JPEG is drawn while it decodes and never held whole.
        StreamedDrawing streamed(settings.mode);
        bool isJpeg = false;
        // While the ring is full this thread helps draw it; isolated, it takes
        // only those bands, never another file of the batch.
        const Status read = tbb::this_task_arena::isolate([&] {
            return job.fromStdin
                       ? imaging::StreamJpegFromMemory(bytes.data(), bytes.size(), streamed, isJpeg)
                       : imaging::StreamJpegFromFd(input.fd, streamed, isJpeg);
        });
        if (isJpeg && !streamed.Turned()) {
            std::vector<std::uint8_t>().swap(bytes);
            input.Close();
            return FinishStreamed(job, settings, console, streamed, read, pixels, pending);
        }
    }
    GpBitmap* native = nullptr;
    Status read = Ok;
    if (job.fromStdin) {
        read = TracelCreateBitmapFromMemory(bytes.data(), bytes.size(), &native);
        std::vector<std::uint8_t>().swap(bytes);
    } else {
        read = TracelCreateBitmapFromFd(input.fd, &native);
        input.Close();
    }
    if (read != Ok || native == nullptr) {
        if (native != nullptr) GdipDisposeImage(native);
        if (mayDefer && read == OutOfMemory) return Outcome::ShortOfMemory;
        console.Error(job.display, ReadReason(read == Ok ? GenericError : read));
        return Outcome::Failed;
    }
    Bitmap decodedImage(native);
    pixels = std::uint64_t(decodedImage.GetWidth()) * decodedImage.GetHeight();

    const PixelFormat decoded = decodedImage.GetPixelFormat();
    std::unique_ptr<Bitmap> flat;
    if (settings.flatten && decoded != PixelFormat24bppRGB) {
        Status flattened = Ok;
        flat = FlattenOntoWhite(decodedImage, flattened);
        if (!flat) {
            if (mayDefer && flattened == OutOfMemory) return Outcome::ShortOfMemory;
            console.Error(job.display, std::string("cannot flatten: ") + StatusText(flattened));
            return Outcome::Failed;
        }
    }
    Bitmap& image = flat ? *flat : decodedImage;
    // A step that failed leaves a partial drawing, which must not pass for a result.
    if (const Status drawn = ApplyDrawingSteps(image, settings.mode); drawn != Ok) {
        if (mayDefer && drawn == OutOfMemory) return Outcome::ShortOfMemory;
        console.Error(job.display, std::string("drawing failed: ") + StatusText(drawn));
        return Outcome::Failed;
    }

    const std::string failure = WriteDrawing(job, settings, pending, [&](int fd) {
        return TracelSaveImageToFd(image.GetNativeImage(), fd, &job.encoder);
    });
    if (!failure.empty()) {
        console.Error(job.display, failure);
        return Outcome::Failed;
    }
    if (!flat && decoded != PixelFormat24bppRGB) {
        warning = std::string("not drawn, written as decoded: ") + WhyNotDrawn(decoded);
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

int RunBatch(const std::vector<Job>& jobs, RenderMode mode, bool flatten, unsigned threads,
             Console& console) {
    // Each picture takes the pixel blocks of the pictures before it; they go
    // back to the system when the batch ends.
    const imaging::PixelBufferReuse reuse;
    std::atomic<bool> anyFailed{false};
    console.StartProgress(jobs.size());
    // Fewer threads where memory or processes are limited: a thread that
    // failed to start once the batch runs would end the process.
    FitAllocatorToAddressSpace();
    // Commit threads: one per file drawn at once, none for a single file (see below).
    const auto committers =
        jobs.size() > 1 ? unsigned(std::min<std::size_t>(threads, jobs.size())) : 0u;
    if (const unsigned affordable = ThreadsThatCanStart(threads, committers);
        affordable < threads) {
        console.General("only " + std::to_string(affordable) + " of " + std::to_string(threads) +
                        " threads can start here; drawing " + std::to_string(affordable) +
                        (affordable == 1 ? " file" : " files") + " at a time");
        threads = affordable;
    }
    // TBB starts no more threads than these, each with the stack probed for;
    // more threads than cores only when asked for.
    const tbb::global_control most(tbb::global_control::max_allowed_parallelism, threads);
    const tbb::global_control stack(tbb::global_control::thread_stack_size, kDrawingThreadStack);
    // The largest files first, so that no big picture is left running alone at
    // the end; a single thread keeps the order given.
    std::vector<std::size_t> order(jobs.size());
    std::iota(order.begin(), order.end(), std::size_t(0));
    if (threads > 1)
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            return jobs[a].inputBytes > jobs[b].inputBytes;
        });
    RunOutputs outputs;
    auto finish = [&](Outcome outcome, std::uint64_t pixels) {
        if (outcome == Outcome::Failed) anyFailed.store(true, std::memory_order_relaxed);
        console.FileDone(pixels);
    };
    std::mutex deferredMutex;
    std::vector<std::size_t> deferred;  // short of memory among the others: drawn again alone
    const JobSettings settings{mode, &outputs, threads > 1, flatten};
    {
        // Files are created, flushed and renamed into place on threads that
        // mostly wait for the disk, one for each drawing thread, so that
        // drawing goes on meanwhile; without them (they could not start, or a
        // single file leaves nothing to draw meanwhile), here.
        std::optional<CommitQueue> commits;
        const unsigned queued = std::min(committers, threads);
        try {
            if (queued > 0) commits.emplace(queued, 2 * std::size_t(queued) + 2, kMaxWaitingBytes);
        } catch (const std::exception&) {
            commits.reset();
        }
        std::atomic<std::size_t> next{0};
        auto drawFiles = [&] {
            for (std::size_t k; (k = next.fetch_add(1)) < order.size();) {
                const Job& job = jobs[order[k]];
                std::uint64_t pixels = 0;
                PendingFile pending;
                std::string warning;
                const Outcome drawn = DrawJob(job, settings, console, pixels, pending, warning);
                if (drawn == Outcome::ShortOfMemory) {
                    std::lock_guard lock(deferredMutex);
                    deferred.push_back(order[k]);
                    continue;
                }
                if (commits && pending.IsOpen()) {
                    try {
                        auto done = [&finish, &console, &job = job, drawn, warning,
                                     pixels](const std::string& failure) {
                            finish(Conclude(job, drawn, failure, warning, console), pixels);
                        };
                        commits->Submit(std::move(pending), std::move(done));
                        continue;
                    } catch (const std::exception&) {
                        // No room to queue it: it is committed here instead.
                    }
                }
                finish(CommitHere(job, drawn, pending, warning, console), pixels);
            }
        };
        tbb::task_arena arena{static_cast<int>(threads)};
        arena.execute([&] {
            // One file at a time per thread; the filters' row bands share the same threads.
            tbb::task_group group;
            for (unsigned t = 1; t < threads; ++t) group.run(drawFiles);
            drawFiles();
            group.wait();
        });
    }  // every file is in place before the run reports
    if (!deferred.empty()) {
        console.General("memory ran short; " + std::to_string(deferred.size()) +
                        (deferred.size() == 1 ? " file is" : " files are") +
                        " drawn again one at a time");
        std::sort(deferred.begin(), deferred.end());
        const JobSettings alone{mode, &outputs, false, flatten};
        tbb::task_arena single{1};
        for (const std::size_t index : deferred) {
            const Job& job = jobs[index];
            single.execute([&] {
                std::uint64_t pixels = 0;
                PendingFile pending;
                std::string warning;
                const Outcome drawn = DrawJob(job, alone, console, pixels, pending, warning);
                finish(CommitHere(job, drawn, pending, warning, console), pixels);
            });
        }
    }
    // The new names last through a power cut from here on.
    if (const std::string failure = outputs.SyncFolders(); !failure.empty()) {
        console.General(failure);
        anyFailed.store(true);
    }
    console.EndProgress();
    return anyFailed.load() ? kExitSomeFailed : kExitAllDrawn;
}

}  // namespace tracel::cli
