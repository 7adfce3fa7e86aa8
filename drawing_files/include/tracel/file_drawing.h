// SPDX-License-Identifier: GPL-3.0-or-later
// From a picture file to a drawing file, for every front end but the window:
// decode, flatten or not, draw, encode and write. An upright JPEG is drawn
// while it decodes and never held whole; every other picture is decoded
// whole and drawn. Each step that fails says why in the words every front
// end prints, and nothing is left half-written.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tracel/drawing_sequence.h"
#include "tracel/gdiplus_flat.h"
#include "tracel/staged_file.h"

namespace tracel {

class StreamedDrawing;

// Where a picture is read from: a path, an open descriptor that can seek
// (read from its start and left open), a pipe (read once, as it arrives,
// and left open), or bytes in memory.
struct PictureInput {
    enum Kind { Path, Descriptor, Pipe, Memory };
    Kind kind = Path;
    std::string path;
    int fd = -1;
    const std::uint8_t* bytes = nullptr;
    std::size_t size = 0;

    static PictureInput FromPath(std::string path);
    static PictureInput FromDescriptor(int fd);
    static PictureInput FromPipe(int fd);
    static PictureInput FromMemory(const std::uint8_t* bytes, std::size_t size);
};

// Where the drawing goes, in the format of `encoder`: a new file put in
// place at `path` once complete (StagedFile, as `placement` allows), an open
// descriptor, or bytes in memory.
struct DrawingOutput {
    enum Kind { Path, Descriptor, Memory };
    Kind kind = Path;
    Gdiplus::CLSID encoder{};
    std::string path;
    StagedFile::Placement placement = StagedFile::Placement::NoReplace;
    std::optional<ReplacedFile> replacing;  // with ReplaceThatFile: the file found there
    int fd = -1;
    std::vector<std::uint8_t>* memory = nullptr;

    static DrawingOutput ToPath(std::string path, const Gdiplus::CLSID& encoder,
                                StagedFile::Placement placement,
                                std::optional<ReplacedFile> replacing = std::nullopt);
    static DrawingOutput ToDescriptor(int fd, const Gdiplus::CLSID& encoder);
    static DrawingOutput ToMemory(std::vector<std::uint8_t>& memory, const Gdiplus::CLSID& encoder);
};

// The step a failure came from.
enum class DrawingStep {
    Open,     // the input could not be opened (`error`)
    Read,     // nor decoded (`status`)
    Flatten,  // nor put over white
    Draw,     // nor drawn
    // The output refused before writing by the one check (`error`: EISDIR,
    // EINVAL for a device or pipe, EACCES, EEXIST, or 0: the input).
    Target,
    Write,  // nor written (`status` of the encoder, else `error`)
};

// What became of a picture.
struct DrawingStatus {
    enum Outcome {
        Drawn,
        // A picture with transparency or a palette, without flatten: written
        // as it decoded, and `reason` says why it was not drawn.
        WrittenAsDecoded,
        Failed,
    };
    Outcome outcome = Failed;
    DrawingStep step = DrawingStep::Open;  // of a failure
    Gdiplus::Status status = Gdiplus::Ok;  // of a failure in the imaging library
    int error = 0;                         // of a failure of the system
    std::string reason;                    // why it failed, or why it was not drawn
    std::uint64_t pixels = 0;              // the picture's, once it decoded

    bool IsFailure() const { return outcome == Failed; }
    // Memory ran short while the picture was decoded, flattened or drawn: it
    // may be drawn again when less else runs.
    bool ShortOfMemory() const;
};

// A picture decoded and drawn, or kept as it decoded, waiting to be encoded.
class FileDrawing {
  public:
    // `flatten`: pictures with transparency or a palette are put over white
    // and drawn. `limitHint` ends the reason of a picture over the pixel
    // limit, saying how the caller's user raises it.
    FileDrawing(RenderMode mode, bool flatten, std::string limitHint = {});
    ~FileDrawing();
    FileDrawing(const FileDrawing&) = delete;
    FileDrawing& operator=(const FileDrawing&) = delete;

    // Decodes and draws. A path is closed again once the picture is read.
    DrawingStatus Draw(const PictureInput& input);
    // The drawing (after a Draw that did not fail), encoded to `fd`.
    Gdiplus::Status Encode(int fd, const Gdiplus::CLSID& encoder) const;
    // The input file's device and file number, once it was opened (not for memory).
    std::optional<std::pair<dev_t, ino_t>> InputIdentity() const { return identity_; }

  private:
    DrawingStatus DrawFromPipe(int fd, DrawingStatus status);
    DrawingStatus FinishStreamed(Gdiplus::Status read, DrawingStatus status);
    DrawingStatus DrawDecoded(Gdiplus::Status read, Gdiplus::GpBitmap* native,
                              DrawingStatus status);
    DrawingStatus DrawWhole(DrawingStatus status);
    Gdiplus::Status ReadStreamed(const PictureInput& input, int fd, bool& isJpeg);
    std::string ReadReason(Gdiplus::Status status) const;

    RenderMode mode_;
    bool flatten_;
    std::string limitHint_;
    std::unique_ptr<StreamedDrawing> streamed_;  // an upright JPEG, drawn as it decoded
    std::unique_ptr<Gdiplus::Bitmap> picture_;   // any other picture
    std::optional<std::pair<dev_t, ino_t>> identity_;
};

// The whole road: `input` decoded and drawn into `output`. A file output is
// checked before anything is read (CheckTarget: not a folder, a device or a
// read-only file; not an existing file unless the placement replaces one)
// and never replaces the input itself, under whatever name, link or mount it
// is reached; only the file the check saw is replaced.
DrawingStatus DrawPictureFile(const PictureInput& input, RenderMode mode, bool flatten,
                              const DrawingOutput& output, const std::string& limitHint = {});

// Why an input could not be opened, in the words of the other reasons.
std::string OpenFailureReason(int error);

}  // namespace tracel
