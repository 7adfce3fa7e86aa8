// SPDX-License-Identifier: GPL-3.0-or-later
// Failure injection for tests: makes the n-th next call of an operation fail
// as if the system had refused it, so callers' failure paths can be checked.
#pragma once

enum class TracelFault : int {
    PixelAllocation,   // pixel storage for decode, clone, lock or a new picture
    ObjectAllocation,  // GdipAlloc (memory of the image wrapper objects)
    Lock,              // GdipBitmapLockBits
    Unlock,            // GdipBitmapUnlockBits
    Clone,             // GdipCloneBitmapAreaI
    EncoderMemory,     // the memory an encoder works in, as it starts
    PngBand,           // the memory the PNG encoder deflates one band of the picture in
    Count
};

// The call after `skip` successful ones fails; once.
void TracelInjectFault(TracelFault fault, int skip = 0);
void TracelClearFaults();
// Recycled pixel blocks go back to the system (for leak checks and memory figures).
void TracelTrimPixelPool();

// JPEG files with restart intervals are decoded in this many pieces at once
// where they can be cut so (each giving at least one iMCU row); 1: always
// whole; 0: as the picture's size and the arena's threads say (the default).
void TracelSetJpegPieces(int pieces);
// Pieces decoded so far in this process by decodes whose every piece was
// sound (not decoded again whole), for tests that the cut was made and kept.
unsigned TracelJpegPiecesDecoded();
