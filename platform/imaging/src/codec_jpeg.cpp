// SPDX-License-Identifier: GPL-3.0-or-later
// JPEG over libjpeg-turbo.
//
// Decoding: every JPEG becomes a 24-bit picture. Colour and gray files are
// decoded by libjpeg straight into the picture's rows as B, G, R (no
// intermediate buffer, no second pass); CMYK and YCCK files are decoded to
// CMYK one row at a time and multiplied out (files with an Adobe marker store
// inverted values, as Adobe's writers do). A warning that data is missing
// or undecodable (premature end, bad entropy code, lost restart marker)
// fails the decode: libjpeg would fill the part it could not read with gray
// and report success. Warnings about a complete picture (extraneous bytes
// before a marker, odd SOS fields, an unknown Adobe transform...) do not.
// The EXIF orientation is read from the first APP1 "Exif" block.
//
// A file with restart intervals is decoded in pieces at once, one
// decompressor each (jpeg_restarts.h), when the stream takes pieces; the
// pieces give the whole decode's pixels. When any piece fails,
// the file is decoded whole, so that its outcome is the whole decode's.
//
// Encoding: baseline, quality 90 unless asked otherwise, 4:2:0 for colour. A picture whose pixels
// are all gray is stored as a one-component grayscale JPEG. 32-bit ARGB
// pixels are stored by their colour (JPEG has no alpha), indexed ones through
// their palette.
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>

// jpeglib.h needs size_t and FILE declared before it.
// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include "byte_source.h"
#include "codecs.h"
#include "jpeg_restarts.h"
#include "tracel/gray_rows.h"
#include "tracel/imaging_testing.h"
#include "tracel/work_offers.h"

namespace tracel::imaging {
namespace {

using Gdiplus::DamagedImage;
using Gdiplus::Ok;
using Gdiplus::PixelFormat24bppRGB;
using Gdiplus::PixelFormat32bppARGB;
using Gdiplus::PixelFormat8bppIndexed;

// A progressive file can repeat scans endlessly, each one a pass over the
// coefficients of its components however few bytes it holds (runs of empty
// blocks cost nothing to store). Real files make a few passes: libjpeg's own
// progression 5 to 6, counting every block of a scan's components whole.
// So at most TurboJPEG's scan limit (TJFLAG_LIMITSCANS: 500 scans), and at
// most kMaxPasses passes over all the picture's blocks.
constexpr int kMaxScans = 500;
constexpr std::uint64_t kMaxPasses = 32;
// What libjpeg may allocate beyond the coefficient buffers a file of its size needs.
constexpr long kLibjpegSlack = 64L << 20;

struct ErrorManager {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    Status status;
};

Status StatusForMessage(int code) {
    switch (code) {
        case JERR_OUT_OF_MEMORY:
            return Gdiplus::OutOfMemory;
        case JERR_NO_BACKING_STORE:  // over our memory cap
        case JERR_IMAGE_TOO_BIG:
        case JERR_WIDTH_OVERFLOW:
            return Gdiplus::ImageTooLarge;
        case JERR_BAD_PRECISION:
        case JERR_ARITH_NOTIMPL:
        case JERR_NOT_COMPILED:
            return Gdiplus::NotImplemented;
        default:
            return DamagedImage;
    }
}

[[noreturn]] void OnError(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    if (err->status == Ok) err->status = StatusForMessage(err->mgr.msg_code);
    std::longjmp(err->jump, 1);
}

// The warnings after which libjpeg fills in what it could not decode.
bool PixelsLost(int code) {
    switch (code) {
        case JWRN_JPEG_EOF:       // the file ends early
        case JWRN_HIT_MARKER:     // a data segment ends early
        case JWRN_HUFF_BAD_CODE:  // the rest of the segment is undecodable
        case JWRN_ARITH_BAD_CODE:
        case JWRN_MUST_RESYNC:  // a restart marker is missing or out of order
            return true;
        default:
            return false;
    }
}

void OnMessage(j_common_ptr cinfo, int level) {
    if (level >= 0) return;  // trace output
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    if (!PixelsLost(err->mgr.msg_code)) return;
    err->mgr.num_warnings++;
    err->status = DamagedImage;
    std::longjmp(err->jump, 1);
}

void Silent(j_common_ptr) {}

// The scans read so far and the blocks they cover, kept by the progress monitor.
struct ScanWork {
    jpeg_progress_mgr progress;  // first: libjpeg hands the monitor this
    int scan = 0;
    std::uint64_t blocks = 0;
};

std::uint64_t ComponentBlocks(const jpeg_component_info& c) {
    return std::uint64_t(c.width_in_blocks) * c.height_in_blocks;
}

// Called before each step of input; a new scan's components are known by then.
void LimitScans(j_common_ptr common) {
    if (common->is_decompressor == 0) return;
    auto* cinfo = reinterpret_cast<j_decompress_ptr>(common);
    auto* work = reinterpret_cast<ScanWork*>(cinfo->progress);
    if (cinfo->input_scan_number == work->scan || cinfo->comps_in_scan <= 0) return;
    work->scan = cinfo->input_scan_number;
    for (int i = 0; i < cinfo->comps_in_scan && i < MAX_COMPS_IN_SCAN; ++i)
        if (cinfo->cur_comp_info[i] != nullptr)
            work->blocks += ComponentBlocks(*cinfo->cur_comp_info[i]);
    std::uint64_t picture = 0;
    for (int c = 0; c < cinfo->num_components; ++c) picture += ComponentBlocks(cinfo->comp_info[c]);
    if (work->scan > kMaxScans || work->blocks > kMaxPasses * picture) {
        reinterpret_cast<ErrorManager*>(cinfo->err)->status = Gdiplus::TooManyScans;
        std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
    }
}

void InstallErrors(ErrorManager& err) {
    jpeg_std_error(&err.mgr);
    err.mgr.error_exit = OnError;
    err.mgr.emit_message = OnMessage;
    err.mgr.output_message = Silent;
    err.status = Ok;
}

// ---- decoding ----

// libjpeg's source over a pipe: the bytes as they arrive, a buffer at a time.
struct PipeSource {
    jpeg_source_mgr mgr;  // first: libjpeg hands the callbacks this
    ByteSource* pipe = nullptr;
    JOCTET buffer[1 << 16];
};

void InitPipe(j_decompress_ptr) {}
void TermPipe(j_decompress_ptr) {}

boolean FillFromPipe(j_decompress_ptr cinfo) {
    auto* source = reinterpret_cast<PipeSource*>(cinfo->src);
    std::size_t got = source->pipe->Read(source->buffer, sizeof source->buffer);
    if (got == 0) {
        auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
        if (source->pipe->failure() != Ok) {
            err->status = source->pipe->failure();
            std::longjmp(err->jump, 1);
        }
        // The data ended early: libjpeg's way, an end marker after a warning
        // (which fails the decode).
        WARNMS(cinfo, JWRN_JPEG_EOF);
        source->buffer[0] = 0xFF;
        source->buffer[1] = JPEG_EOI;
        got = 2;
    }
    source->mgr.next_input_byte = source->buffer;
    source->mgr.bytes_in_buffer = got;
    return TRUE;
}

void SkipInPipe(j_decompress_ptr cinfo, long count) {
    jpeg_source_mgr& mgr = *cinfo->src;
    while (count > 0 && std::size_t(count) > mgr.bytes_in_buffer) {
        count -= static_cast<long>(mgr.bytes_in_buffer);
        FillFromPipe(cinfo);
    }
    if (count > 0) {
        mgr.next_input_byte += count;
        mgr.bytes_in_buffer -= std::size_t(count);
    }
}

struct DecodeJob {
    Bytes file;
    PipeSource* pipe = nullptr;  // or else the file
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    ScanWork work;
    RowStream* stream = nullptr;
    bool cmyk = false;
    bool started = false;  // the stream was given the picture's size
};

// Rows handed to libjpeg at once: an iMCU row of a 4:2:0 file.
constexpr JDIMENSION kRowsAtOnce = 16;

// The decoded picture whole, each row written in place.
class PictureStream final : public RowStream {
  public:
    Status Start(std::uint32_t width, std::uint32_t height, int orientation) noexcept override {
        orientation_ = orientation;
        return NewImage(width, height, PixelFormat24bppRGB, Fill::PaddingOnly, image_);
    }
    std::uint8_t* Row(std::uint32_t y) noexcept override { return image_->Row(y); }
    void Done(std::uint32_t) noexcept override {}
    bool TakesPieces() const noexcept override { return true; }
    Status Failure() const noexcept override { return Gdiplus::GenericError; }

    void TakeInto(Decoded& out) {
        out.image = std::move(image_);
        out.orientation = orientation_;
    }

  private:
    std::unique_ptr<GpImage> image_;
    int orientation_ = 1;
};

int OrientationOf(const jpeg_decompress_struct& cinfo) {
    for (jpeg_saved_marker_ptr m = cinfo.marker_list; m != nullptr; m = m->next) {
        if (m->marker != JPEG_APP0 + 1 || m->data_length < 6) continue;
        if (std::memcmp(m->data, "Exif\0\0", 6) != 0) continue;
        return ExifOrientation(Bytes(m->data + 6, m->data_length - 6));
    }
    return 1;
}

// The memory a sound file of this size needs at most: whole-image coefficient
// buffers (progressive or multi-scan files) of 2 bytes per sample per component.
long MemoryCap(const jpeg_decompress_struct& cinfo) {
    const std::uint64_t blocks =
        (std::uint64_t(cinfo.image_width) + 64) * (cinfo.image_height + 64);
    const std::uint64_t need = blocks * 2 * std::uint64_t(cinfo.num_components) + kLibjpegSlack;
    return need > 0x7FFFFFFFFFFFull ? 0x7FFFFFFFFFFFL : static_cast<long>(need);
}

// C' * K' / 255 with rounding, for inverted (Adobe) ink values.
inline std::uint8_t MulInk(unsigned a, unsigned b) {
    const unsigned t = a * b + 128;
    return static_cast<std::uint8_t>((t + (t >> 8)) >> 8);
}

void CmykRowToBgr(const JSAMPLE* cmyk, std::uint8_t* bgr, std::uint32_t width, bool inverted) {
    const unsigned flip = inverted ? 0 : 255;
    for (std::uint32_t x = 0; x < width; ++x, cmyk += 4, bgr += 3) {
        const unsigned k = cmyk[3] ^ flip;
        bgr[0] = MulInk(cmyk[2] ^ flip, k);
        bgr[1] = MulInk(cmyk[1] ^ flip, k);
        bgr[2] = MulInk(cmyk[0] ^ flip, k);
    }
}

void StartErrors(jpeg_decompress_struct& cinfo, ErrorManager& err, ScanWork& work) {
    std::memset(&cinfo, 0, sizeof cinfo);
    work = ScanWork{};
    InstallErrors(err);
    cinfo.err = &err.mgr;
}

// Every decompressor, whole or piece, gets the same memory cap and scan
// limit. May jump back: called only from a Run function.
void CreateLimitedDecompress(jpeg_decompress_struct& cinfo, ScanWork& work) {
    jpeg_create_decompress(&cinfo);
    cinfo.mem->max_memory_to_use = kLibjpegSlack;
    work.progress.progress_monitor = LimitScans;
    cinfo.progress = &work.progress;
}

// The libjpeg calls that may jump back live in the Run functions; they hold
// no C++ objects.

// The headers, up to the first scan.
Status RunHeader(DecodeJob& job) {
    jpeg_decompress_struct& cinfo = job.cinfo;
    if (setjmp(job.err.jump) != 0) return job.err.status == Ok ? DamagedImage : job.err.status;

    CreateLimitedDecompress(cinfo, job.work);
    jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
    if (job.pipe != nullptr) {
        job.pipe->mgr.init_source = InitPipe;
        job.pipe->mgr.fill_input_buffer = FillFromPipe;
        job.pipe->mgr.skip_input_data = SkipInPipe;
        job.pipe->mgr.resync_to_restart = jpeg_resync_to_restart;
        job.pipe->mgr.term_source = TermPipe;
        job.pipe->mgr.bytes_in_buffer = 0;
        job.pipe->mgr.next_input_byte = nullptr;
        cinfo.src = &job.pipe->mgr;
    } else {
        jpeg_mem_src(&cinfo, job.file.data(), static_cast<unsigned long>(job.file.size()));
    }
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) return DamagedImage;
    if (Status s = CheckPictureSize(cinfo.image_width, cinfo.image_height); s != Ok) return s;
    cinfo.mem->max_memory_to_use = MemoryCap(cinfo);

    job.cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    cinfo.out_color_space = job.cmyk ? JCS_CMYK : JCS_EXT_BGR;
    return Ok;
}

// The rest of the file, after RunHeader.
Status RunWhole(DecodeJob& job) {
    jpeg_decompress_struct& cinfo = job.cinfo;
    if (setjmp(job.err.jump) != 0) return job.err.status == Ok ? DamagedImage : job.err.status;

    const bool cmyk = job.cmyk;
    jpeg_start_decompress(&cinfo);
    if (cinfo.output_components != (cmyk ? 4 : 3) || cinfo.output_width != cinfo.image_width ||
        cinfo.output_height != cinfo.image_height)
        return DamagedImage;
    RowStream& stream = *job.stream;
    const std::uint32_t width = cinfo.output_width, height = cinfo.output_height;
    if (!job.started)
        if (Status s = stream.Start(width, height, OrientationOf(cinfo)); s != Ok) return s;

    if (!cmyk) {
        // Row pointers straight into the stream's rows, an iMCU row at a time.
        JSAMPROW rows[kRowsAtOnce];
        while (cinfo.output_scanline < height) {
            const JDIMENSION first = cinfo.output_scanline;
            const JDIMENSION n = std::min(kRowsAtOnce, height - first);
            for (JDIMENSION i = 0; i < n; ++i)
                if ((rows[i] = stream.Row(first + i)) == nullptr) return stream.Failure();
            if (jpeg_read_scanlines(&cinfo, rows, n) == 0) return DamagedImage;
            stream.Done(cinfo.output_scanline);
        }
    } else {
        JSAMPARRAY buffer = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo),
                                                       JPOOL_IMAGE, cinfo.output_width * 4, 1);
        const bool inverted = cinfo.saw_Adobe_marker != 0;
        while (cinfo.output_scanline < height) {
            const JDIMENSION y = cinfo.output_scanline;
            std::uint8_t* const row = stream.Row(y);
            if (row == nullptr) return stream.Failure();
            if (jpeg_read_scanlines(&cinfo, buffer, 1) != 1) return DamagedImage;
            CmykRowToBgr(buffer[0], row, width, inverted);
            stream.Done(y + 1);
        }
    }
    jpeg_finish_decompress(&cinfo);
    return cinfo.err->num_warnings == 0 ? Ok : DamagedImage;
}

// ---- decoding in pieces ----

// Pieces cut from one file at once: 0, as many as the arena has threads.
std::atomic<int> g_forcedPieces{0};
std::atomic<unsigned> g_piecesDecoded{0};
// A piece repays its start and its two rows of overlap from about this size.
constexpr std::uint64_t kPiecePixels = std::uint64_t(1) << 20;
constexpr std::uint32_t kMinPieceRows = 8;  // iMCU rows

// A piece's file to libjpeg a part at a time (PieceBytes), most parts read
// in place; the pages of its intervals are let go of behind the decode.
struct PieceSource {
    jpeg_source_mgr mgr;  // first: libjpeg hands the source this
    PieceBytes bytes;
    Bytes file;
    Bytes part;  // being read
    RowStream* stream = nullptr;
    std::size_t letGo = 0;  // the piece's bytes before this were let go of
};

// A piece reads its intervals once, front to back: what it has read is let
// go of 256 KiB at a time. With a piece per core in flight, each holding its
// share of the file, a MiB at a time held most of a 24-megapixel file at once.
constexpr std::size_t kLetGoStep = std::size_t(256) << 10;

void LetGoBehind(PieceSource& src) {
    const auto at = reinterpret_cast<std::uintptr_t>(src.part.data());
    const auto base = reinterpret_cast<std::uintptr_t>(src.file.data());
    if (src.part.empty() || at < base || at >= base + src.file.size()) return;
    const std::size_t end = std::min(at - base + src.part.size(), src.bytes.dataEnd());
    if (end >= src.letGo + kLetGoStep) {
        src.stream->LetGoOf(src.letGo, end);
        src.letGo = end;
    }
}

void InitPieceSource(j_decompress_ptr) {}
void TermPieceSource(j_decompress_ptr) {}

boolean FillPieceSource(j_decompress_ptr cinfo) {
    auto* src = reinterpret_cast<PieceSource*>(cinfo->src);
    static const JOCTET kEoi[2] = {0xFF, JPEG_EOI};
    LetGoBehind(*src);
    src->part = src->bytes.Next();
    if (src->part.empty()) {
        // The file ends early: what libjpeg's memory source does.
        WARNMS(cinfo, JWRN_JPEG_EOF);
        src->mgr.next_input_byte = kEoi;
        src->mgr.bytes_in_buffer = 2;
        return TRUE;
    }
    src->mgr.next_input_byte = src->part.data();
    src->mgr.bytes_in_buffer = src->part.size();
    return TRUE;
}

void SkipPieceSource(j_decompress_ptr cinfo, long count) {
    if (count <= 0) return;
    jpeg_source_mgr& mgr = *cinfo->src;
    while (count > static_cast<long>(mgr.bytes_in_buffer)) {
        count -= static_cast<long>(mgr.bytes_in_buffer);
        FillPieceSource(cinfo);
    }
    mgr.next_input_byte += count;
    mgr.bytes_in_buffer -= static_cast<std::size_t>(count);
}

struct PieceJob {
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    ScanWork work;
    PieceSource source;
    JpegPiece piece;
    unsigned index = 0;
    const RestartLayout* layout = nullptr;
    RowStream* stream = nullptr;
};

Status RunPiece(PieceJob& job) {
    jpeg_decompress_struct& cinfo = job.cinfo;
    if (setjmp(job.err.jump) != 0) return job.err.status == Ok ? DamagedImage : job.err.status;

    CreateLimitedDecompress(cinfo, job.work);
    PieceSource& src = job.source;
    src.mgr.init_source = InitPieceSource;
    src.mgr.fill_input_buffer = FillPieceSource;
    src.mgr.skip_input_data = SkipPieceSource;
    src.mgr.resync_to_restart = jpeg_resync_to_restart;
    src.mgr.term_source = TermPieceSource;
    src.mgr.next_input_byte = nullptr;
    src.mgr.bytes_in_buffer = 0;
    cinfo.src = &src.mgr;
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) return DamagedImage;
    cinfo.mem->max_memory_to_use = MemoryCap(cinfo);
    cinfo.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&cinfo);

    const RestartLayout& layout = *job.layout;
    const JpegPiece& piece = job.piece;
    const std::uint32_t top = piece.decodeBegin * layout.rowHeight;
    const std::uint32_t height = cinfo.output_height;
    if (cinfo.output_components != 3 || cinfo.output_width != layout.width ||
        height != std::min(layout.height, piece.decodeEnd * layout.rowHeight) - top)
        return DamagedImage;
    // Rows of the overlap go to a scratch iMCU row; the others to the stream.
    const std::uint32_t giveBegin = piece.giveBegin * layout.rowHeight - top;
    const std::uint32_t giveEnd = std::min(layout.height, piece.giveEnd * layout.rowHeight) - top;
    JSAMPARRAY scratch = (*cinfo.mem->alloc_sarray)(
        reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE, layout.width * 3, layout.rowHeight);
    RowStream& stream = *job.stream;
    JSAMPROW rows[kRowsAtOnce];
    while (cinfo.output_scanline < height) {
        const JDIMENSION first = cinfo.output_scanline;
        const JDIMENSION n = std::min(kRowsAtOnce, height - first);
        for (JDIMENSION i = 0; i < n; ++i) {
            const std::uint32_t y = first + i;
            if (y < giveBegin || y >= giveEnd)
                rows[i] = scratch[y % layout.rowHeight];
            else if ((rows[i] = stream.PieceRow(job.index, top + y)) == nullptr)
                return stream.Failure();
        }
        const JDIMENSION got = jpeg_read_scanlines(&cinfo, rows, n);
        if (got == 0) return DamagedImage;
        if (first < giveEnd && first + got > giveBegin)
            stream.PieceDone(job.index, top + std::min<std::uint32_t>(first + got, giveEnd));
    }
    // The last piece reads the file's end as the whole decode does.
    if (piece.last) jpeg_finish_decompress(&cinfo);
    return cinfo.err->num_warnings == 0 ? Ok : DamagedImage;
}

// Decodes a piece from its parts of the file.
Status DecodePiece(PieceJob& job, Bytes file) {
    StartErrors(job.cinfo, job.err, job.work);
    job.source = PieceSource{};
    job.source.bytes = PieceBytes(file, *job.layout, job.piece);
    job.source.file = file;
    job.source.stream = job.stream;
    job.source.letGo = job.source.bytes.dataBegin();
    const Status s = RunPiece(job);
    jpeg_destroy_decompress(&job.cinfo);
    return s;
}

// How many pieces to cut (0: do not), and the fewest rows each gives.
unsigned PieceCount(const jpeg_decompress_struct& cinfo, std::uint32_t& minRows) {
    if (const int forced = g_forcedPieces.load(std::memory_order_relaxed); forced != 0) {
        minRows = 1;
        return forced > 1 ? unsigned(forced) : 0;
    }
    minRows = kMinPieceRows;
    const std::uint64_t pixels = std::uint64_t(cinfo.image_width) * cinfo.image_height;
    const auto threads = static_cast<std::uint64_t>(tbb::this_task_arena::max_concurrency());
    const std::uint64_t count = std::min(threads, pixels / kPiecePixels);
    return count > 1 ? static_cast<unsigned>(count) : 0;
}

// The layout when it agrees with what libjpeg read of the headers.
bool LayoutFits(const jpeg_decompress_struct& cinfo, Bytes file, RestartLayout& layout) {
    if (cinfo.restart_interval == 0 || cinfo.progressive_mode || cinfo.arith_code ||
        cinfo.data_precision != 8 || cinfo.comps_in_scan != cinfo.num_components)
        return false;
    if (!FindRestartLayout(file, layout)) return false;
    return layout.width == cinfo.image_width && layout.height == cinfo.image_height &&
           layout.components == cinfo.num_components && layout.interval == cinfo.restart_interval &&
           layout.rows == cinfo.total_iMCU_rows &&
           layout.rowHeight == unsigned(cinfo.max_v_samp_factor) * DCTSIZE;
}

// Decodes the file in pieces at once where it can: true when that was
// tried and `status` is the outcome, false to decode it whole.
bool TryPieces(DecodeJob& job, Status& status) {
    const jpeg_decompress_struct& cinfo = job.cinfo;
    RowStream& stream = *job.stream;
    std::uint32_t minRows = 0;
    const unsigned count = PieceCount(cinfo, minRows);
    // A pipe is read once, forward: its pieces cannot be reached at once.
    if (job.pipe != nullptr || job.cmyk || count == 0 || !stream.TakesPieces()) return false;
    RestartLayout layout;
    if (!LayoutFits(cinfo, job.file, layout)) return false;
    std::vector<JpegPiece> plan;
    std::vector<std::uint32_t> firstRows;
    std::unique_ptr<PieceJob[]> jobs;
    try {
        plan = PlanPieces(layout, count, minRows);
        for (const JpegPiece& piece : plan) firstRows.push_back(piece.giveBegin * layout.rowHeight);
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (plan.size() < 2) return false;
    jobs.reset(new (std::nothrow) PieceJob[plan.size()]);
    if (!jobs) return false;
    if (stream.Start(cinfo.image_width, cinfo.image_height, OrientationOf(cinfo)) != Ok)
        return false;  // the whole decode says why
    job.started = true;
    if (stream.StartPieces(firstRows) != Ok) return false;
    std::atomic<bool> failed{false};
    try {
        // The pieces but the one this thread takes, for threads asleep outside the arena.
        const OfferedWork offer(static_cast<unsigned>(plan.size() - 1));
        tbb::parallel_for(
            std::size_t(0), plan.size(),
            [&](std::size_t i) {
                if (failed.load(std::memory_order_relaxed)) return;
                PieceJob& piece = jobs[i];
                piece.piece = plan[i];
                piece.index = static_cast<unsigned>(i);
                piece.layout = &layout;
                piece.stream = &stream;
                if (DecodePiece(piece, job.file) != Ok) failed.store(true);
            },
            tbb::simple_partitioner());
    } catch (...) {
        failed.store(true);
    }
    stream.EndPieces(!failed.load());
    if (failed.load()) return false;
    g_piecesDecoded.fetch_add(static_cast<unsigned>(plan.size()), std::memory_order_relaxed);
    stream.Done(cinfo.image_height);
    status = Ok;
    return true;
}

// ---- encoding ----

constexpr int kDefaultQuality = 90;
constexpr std::size_t kOutChunk = 1 << 16;

struct Destination {
    jpeg_destination_mgr mgr;
    ByteSink* sink;
    JOCTET buffer[kOutChunk];
};

void InitDestination(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<Destination*>(cinfo->dest);
    d->mgr.next_output_byte = d->buffer;
    d->mgr.free_in_buffer = kOutChunk;
}

boolean EmptyBuffer(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<Destination*>(cinfo->dest);
    if (!d->sink->Write(d->buffer, kOutChunk)) {
        reinterpret_cast<ErrorManager*>(cinfo->err)->status = Gdiplus::WriteFailed;
        std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
    }
    InitDestination(cinfo);
    return TRUE;
}

void TermDestination(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<Destination*>(cinfo->dest);
    const std::size_t used = kOutChunk - d->mgr.free_in_buffer;
    if (used != 0 && !d->sink->Write(d->buffer, used)) {
        reinterpret_cast<ErrorManager*>(cinfo->err)->status = Gdiplus::WriteFailed;
        std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
    }
}

ARGB PaletteColour(const GpImage& image, std::uint8_t index) {
    return index < image.palette.size() ? image.palette[index] : 0xFF000000u;
}

// True when every pixel's colour has B = G = R.
bool AllGray(const GpImage& image) {
    const std::uint32_t w = image.width;
    if (image.format == PixelFormat8bppIndexed) {
        bool used[256] = {};
        for (std::uint32_t y = 0; y < image.height; ++y) {
            const std::uint8_t* row = image.Row(y);
            for (std::uint32_t x = 0; x < w; ++x) used[row[x]] = true;
        }
        for (unsigned i = 0; i < 256; ++i) {
            if (!used[i]) continue;
            const ARGB c = PaletteColour(image, static_cast<std::uint8_t>(i));
            if (((c ^ (c >> 8)) & 0xFFFF) != 0) return false;
        }
        return true;
    }
    if (image.format == PixelFormat24bppRGB) {
        for (std::uint32_t y = 0; y < image.height; ++y)
            if (!RowIsGray24(image.Row(y), w)) return false;
        return true;
    }
    for (std::uint32_t y = 0; y < image.height; ++y) {
        const std::uint8_t* p = image.Row(y);
        unsigned diff = 0;
        for (std::uint32_t x = 0; x < w; ++x, p += 4)
            diff |= unsigned(p[0] ^ p[1]) | unsigned(p[1] ^ p[2]);
        if (diff != 0) return false;
    }
    return true;
}

struct EncodeJob {
    const GpImage* image = nullptr;  // or else
    const GrayPicture* plane = nullptr;
    std::uint32_t width = 0, height = 0;
    int quality = kDefaultQuality;
    jpeg_compress_struct cinfo;
    ErrorManager err;
    Destination* dest;
    bool gray;
};

// The picture's rows to libjpeg: those that need converting through one
// scratch row, the others as they are. Called inside RunEncode's frame.
void WriteImageRows(EncodeJob& job) {
    jpeg_compress_struct& cinfo = job.cinfo;
    const GpImage& image = *job.image;
    const bool direct = !job.gray && image.format != PixelFormat8bppIndexed;
    const std::uint32_t w = image.width;
    if (direct) {
        JSAMPROW rows[16];
        while (cinfo.next_scanline < image.height) {
            const std::uint32_t first = cinfo.next_scanline;
            const std::uint32_t n = std::min<std::uint32_t>(16, image.height - first);
            for (std::uint32_t i = 0; i < n; ++i)
                rows[i] = const_cast<JSAMPROW>(image.Row(first + i));
            jpeg_write_scanlines(&cinfo, rows, n);
        }
    } else {
        const JDIMENSION rowBytes = w * static_cast<JDIMENSION>(cinfo.input_components);
        JSAMPARRAY scratch = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo),
                                                        JPOOL_IMAGE, rowBytes, 1);
        const std::size_t bpp = BitsPerPixel(image.format) / 8;
        while (cinfo.next_scanline < image.height) {
            const std::uint8_t* src = image.Row(cinfo.next_scanline);
            JSAMPLE* dst = scratch[0];
            if (image.format == PixelFormat24bppRGB) {  // gray: one byte of each pixel
                FirstBytesOfRow24(src, w, dst);
                jpeg_write_scanlines(&cinfo, scratch, 1);
                continue;
            }
            for (std::uint32_t x = 0; x < w; ++x) {
                if (image.format == PixelFormat8bppIndexed) {
                    const ARGB c = PaletteColour(image, src[x]);
                    if (job.gray) {
                        dst[x] = static_cast<JSAMPLE>(c);
                    } else {
                        dst[3 * x] = static_cast<JSAMPLE>(c);
                        dst[3 * x + 1] = static_cast<JSAMPLE>(c >> 8);
                        dst[3 * x + 2] = static_cast<JSAMPLE>(c >> 16);
                    }
                } else {
                    dst[x] = src[x * bpp];
                }
            }
            jpeg_write_scanlines(&cinfo, scratch, 1);
        }
    }
}

Status RunEncode(EncodeJob& job) {
    jpeg_compress_struct& cinfo = job.cinfo;
    if (setjmp(job.err.jump) != 0)
        return job.err.status == Ok ? Gdiplus::GenericError : job.err.status;

    jpeg_create_compress(&cinfo);
    job.dest->mgr.init_destination = InitDestination;
    job.dest->mgr.empty_output_buffer = EmptyBuffer;
    job.dest->mgr.term_destination = TermDestination;
    cinfo.dest = &job.dest->mgr;
    cinfo.image_width = job.width;
    cinfo.image_height = job.height;
    const PixelFormat format = job.plane != nullptr ? PixelFormat24bppRGB : job.image->format;
    if (job.gray) {
        cinfo.input_components = 1;
        cinfo.in_color_space = JCS_GRAYSCALE;
    } else if (format == PixelFormat32bppARGB) {
        cinfo.input_components = 4;
        cinfo.in_color_space = JCS_EXT_BGRX;
    } else {
        cinfo.input_components = 3;
        cinfo.in_color_space = JCS_EXT_BGR;
    }
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, job.quality, TRUE);
    if (!job.gray) {
        cinfo.comp_info[0].h_samp_factor = 2;  // 4:2:0
        cinfo.comp_info[0].v_samp_factor = 2;
    }
    jpeg_start_compress(&cinfo, TRUE);
    if (job.plane != nullptr) {
        // Gray bytes, through one scratch row where they go through a table.
        JSAMPARRAY scratch = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo),
                                                        JPOOL_IMAGE, job.width, 1);
        while (cinfo.next_scanline < job.height) {
            JSAMPROW row =
                const_cast<JSAMPROW>(job.plane->GrayRow(cinfo.next_scanline, scratch[0]));
            jpeg_write_scanlines(&cinfo, &row, 1);
        }
    } else {
        WriteImageRows(job);
    }
    jpeg_finish_compress(&cinfo);
    return Ok;
}

}  // namespace

namespace {

// Rows of an upright picture to `upright` when there is one, of any other
// into the whole picture.
class UprightOrWhole final : public RowStream {
  public:
    explicit UprightOrWhole(RowStream* upright) : upright_(upright) {}
    Status Start(std::uint32_t width, std::uint32_t height, int orientation) noexcept override {
        if (upright_ != nullptr && orientation == 1) {
            streamed_ = true;
            return upright_->Start(width, height, orientation);
        }
        return whole_.Start(width, height, orientation);
    }
    std::uint8_t* Row(std::uint32_t y) noexcept override {
        return streamed_ ? upright_->Row(y) : whole_.Row(y);
    }
    void Done(std::uint32_t rows) noexcept override {
        if (streamed_) upright_->Done(rows);
    }
    Status Failure() const noexcept override {
        return streamed_ ? upright_->Failure() : whole_.Failure();
    }
    bool streamed() const { return streamed_; }
    void TakeInto(Decoded& out) { whole_.TakeInto(out); }

  private:
    RowStream* upright_;
    PictureStream whole_;
    bool streamed_ = false;
};

Status RunDecodeJob(Bytes file, PipeSource* pipe, RowStream& stream) {
    auto job = std::unique_ptr<DecodeJob>(new (std::nothrow) DecodeJob);
    if (!job) return Gdiplus::OutOfMemory;
    job->file = file;
    job->pipe = pipe;
    job->stream = &stream;
    StartErrors(job->cinfo, job->err, job->work);
    Status s = RunHeader(*job);
    if (s == Ok && !TryPieces(*job, s)) s = RunWhole(*job);
    jpeg_destroy_decompress(&job->cinfo);
    return s;
}

}  // namespace

Status DecodeJpegRows(Bytes file, RowStream& stream) {
    return RunDecodeJob(file, nullptr, stream);
}

Status DecodeJpegPipe(ByteSource& pipe, RowStream* upright, bool& streamed, Decoded& out) {
    streamed = false;
    auto source = std::unique_ptr<PipeSource>(new (std::nothrow) PipeSource);
    if (!source) return Gdiplus::OutOfMemory;
    source->pipe = &pipe;
    UprightOrWhole stream(upright);
    const Status s = RunDecodeJob({}, source.get(), stream);
    streamed = stream.streamed();
    if (s == Ok && !streamed) stream.TakeInto(out);
    return s;
}

Status DecodeJpeg(Bytes file, Decoded& out) {
    PictureStream picture;
    const Status s = DecodeJpegRows(file, picture);
    if (s == Ok) picture.TakeInto(out);
    return s;
}

namespace {

Status Encode(EncodeJob& job, ByteSink& sink) {
    if (job.width > JPEG_MAX_DIMENSION || job.height > JPEG_MAX_DIMENSION)
        return Gdiplus::UnsupportedFormat;
    auto dest = std::unique_ptr<Destination>(new (std::nothrow) Destination);
    if (!dest) return Gdiplus::OutOfMemory;
    dest->sink = &sink;
    job.dest = dest.get();
    std::memset(&job.cinfo, 0, sizeof job.cinfo);
    InstallErrors(job.err);
    job.cinfo.err = &job.err.mgr;
    const Status s = RunEncode(job);
    jpeg_destroy_compress(&job.cinfo);
    return s;
}

}  // namespace

Status EncodeJpeg(const GpImage& image, const EncoderParameters& parameters, ByteSink& sink) {
    auto job = std::unique_ptr<EncodeJob>(new (std::nothrow) EncodeJob);
    if (!job) return Gdiplus::OutOfMemory;
    job->image = &image;
    job->quality = parameters.quality.value_or(kDefaultQuality);
    job->width = image.width;
    job->height = image.height;
    if (image.width <= JPEG_MAX_DIMENSION && image.height <= JPEG_MAX_DIMENSION)
        job->gray = AllGray(image);
    return Encode(*job, sink);
}

Status EncodeGrayJpeg(const GrayPicture& gray, ByteSink& sink) {
    auto job = std::unique_ptr<EncodeJob>(new (std::nothrow) EncodeJob);
    if (!job) return Gdiplus::OutOfMemory;
    job->plane = &gray;
    job->width = gray.width;
    job->height = gray.height;
    job->gray = true;
    return Encode(*job, sink);
}

}  // namespace tracel::imaging

void TracelSetJpegPieces(int pieces) {
    tracel::imaging::g_forcedPieces.store(pieces < 0 ? 0 : pieces);
}

unsigned TracelJpegPiecesDecoded() {
    return tracel::imaging::g_piecesDecoded.load();
}
