#include "batch.h"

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
#include <new>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "file_commit.h"
#include "message_text.h"
#include "tracel/image_objects.h"
#include "tracel/pixel_buffer.h"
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
            reason = "picture too large";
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

// Decodes, draws and encodes one job. A drawing bound for a file comes back
// in `pending`, still to be committed; `warning` is what to say once it is.
Outcome DrawJobUnguarded(const Job& job, RenderMode mode, Console& console, std::uint64_t& pixels,
                         PendingFile& pending, std::string& warning) {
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
    std::optional<Bitmap> decodedImage;
    if (job.fromStdin)
        decodedImage.emplace(bytes.data(), bytes.size());
    else
        decodedImage.emplace(Utf8ToUtf16(job.input).c_str());
    std::vector<std::uint8_t>().swap(bytes);
    Bitmap& image = *decodedImage;
    if (image.GetLastStatus() != Ok || image.GetNativeImage() == nullptr) {
        console.Error(job.display, ReadReason(image.GetLastStatus()));
        return Outcome::Failed;
    }
    pixels = std::uint64_t(image.GetWidth()) * image.GetHeight();

    const PixelFormat decoded = image.GetPixelFormat();
    // A step that failed leaves a partial drawing, which must not pass for a result.
    if (const Status drawn = ApplyDrawingSteps(image, mode); drawn != Ok) {
        console.Error(job.display, std::string("drawing failed: ") + StatusText(drawn));
        return Outcome::Failed;
    }

    std::string failure;
    if (job.toStdout) {
        const Status s = TracelSaveImageToFd(image.GetNativeImage(), STDOUT_FILENO, &job.encoder);
        if (s != Ok) failure = std::string("cannot write standard output: ") + StatusText(s);
    } else {
        failure = pending.Write(image, job.output, job.encoder, job.replace);
    }
    if (!failure.empty()) {
        console.Error(job.display, failure);
        return Outcome::Failed;
    }
    if (decoded != PixelFormat24bppRGB) {
        warning = std::string("not drawn, written as decoded: ") + WhyNotDrawn(decoded);
        return Outcome::WrittenAsDecoded;
    }
    return Outcome::Drawn;
}

Outcome DrawJob(const Job& job, RenderMode mode, Console& console, std::uint64_t& pixels,
                PendingFile& pending, std::string& warning) {
    try {
        return DrawJobUnguarded(job, mode, console, pixels, pending, warning);
    } catch (const std::bad_alloc&) {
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
    if (drawn == Outcome::Failed) return drawn;
    return Conclude(job, drawn, pending.IsOpen() ? pending.Commit() : std::string(), warning,
                    console);
}

}  // namespace

Outcome RunJob(const Job& job, RenderMode mode, Console& console, std::uint64_t& pixels) {
    PendingFile pending;
    std::string warning;
    const Outcome drawn = DrawJob(job, mode, console, pixels, pending, warning);
    return CommitHere(job, drawn, pending, warning, console);
}

int RunBatch(const std::vector<Job>& jobs, RenderMode mode, unsigned threads, Console& console) {
    // Each picture takes the pixel blocks of the pictures before it; they go
    // back to the system when the batch ends.
    const imaging::PixelBufferReuse reuse;
    std::atomic<bool> anyFailed{false};
    console.StartProgress(jobs.size());
    // More threads than cores only when asked for; TBB caps at the core count otherwise.
    std::optional<tbb::global_control> widen;
    if (static_cast<int>(threads) > tbb::info::default_concurrency())
        widen.emplace(tbb::global_control::max_allowed_parallelism, threads);
    // The largest files first, so that no big picture is left running alone at
    // the end; a single thread keeps the order given.
    std::vector<std::size_t> order(jobs.size());
    std::iota(order.begin(), order.end(), std::size_t(0));
    if (threads > 1)
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            return jobs[a].inputBytes > jobs[b].inputBytes;
        });
    auto finish = [&](Outcome outcome, std::uint64_t pixels) {
        if (outcome == Outcome::Failed) anyFailed.store(true, std::memory_order_relaxed);
        console.FileDone(pixels);
    };
    {
        // Files are created, flushed and renamed into place on threads that
        // mostly wait for the disk, one for each drawing thread, so that
        // drawing goes on meanwhile; without them (they could not start), here.
        std::optional<CommitQueue> commits;
        try {
            commits.emplace(threads, 2 * std::size_t(threads) + 2, kMaxWaitingBytes);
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
                const Outcome drawn = DrawJob(job, mode, console, pixels, pending, warning);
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
    console.EndProgress();
    return anyFailed.load() ? kExitSomeFailed : kExitAllDrawn;
}

}  // namespace tracel::cli
