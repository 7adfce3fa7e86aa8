// SPDX-License-Identifier: GPL-3.0-or-later
// Writes a detailed photo of the given size as a quality-90 4:2:0 JPEG, the
// kind the whole-process benchmarks draw:
//   make_photo WIDTH HEIGHT OUT.jpg
#include <turbojpeg.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench_photo.h"

// Checks the size, has the shared bench code make the picture in memory, compresses it with
// TurboJPEG and writes it in one go. Exit code 2 means bad arguments, 1 a failed compression or
// write, so a calling benchmark can tell that no usable photo was made.
int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: make_photo WIDTH HEIGHT OUT.jpg\n");
        return 2;
    }
    const long width = std::strtol(argv[1], nullptr, 10),
               height = std::strtol(argv[2], nullptr, 10);
    // 65535 is the largest side a JPEG header can hold. Text that is not a number parses as 0 and
    // is refused here too.
    if (width <= 0 || height <= 0 || width > 65535 || height > 65535) {
        std::fprintf(stderr, "make_photo: a side must be 1 to 65535\n");
        return 2;
    }
    tracel::bench::StartImaging();
    const std::vector<std::uint8_t> bgr =
        tracel::bench::MakeDetailedPhoto(std::uint32_t(width), std::uint32_t(height));
    tjhandle tj = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    if (tj == nullptr || tjCompress2(tj, bgr.data(), int(width), 0, int(height), TJPF_BGR, &jpeg,
                                     &size, TJSAMP_420, 90, 0) != 0) {
        std::fprintf(stderr, "make_photo: %s\n", tjGetErrorStr2(tj));
        return 1;
    }
    FILE* out = std::fopen(argv[3], "wb");
    const bool ok = out != nullptr && std::fwrite(jpeg, 1, size, out) == size;
    // Closing flushes buffered bytes, so a full disk may show up only here.
    if (out != nullptr && std::fclose(out) != 0) return 1;
    tjFree(jpeg);
    tjDestroy(tj);
    if (!ok) std::fprintf(stderr, "make_photo: cannot write %s\n", argv[3]);
    return ok ? 0 : 1;
}
