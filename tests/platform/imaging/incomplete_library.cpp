// SPDX-License-Identifier: GPL-3.0-or-later
// Stands in for libheif or libtiff (built once under each soname) with two of
// each one's functions and none of the rest, as a mismatched or broken install
// might: the imaging library must not use it. They abort, so a loader that
// took the library anyway is caught in the act.
#include <cstdlib>

extern "C" {

// Lets the test see that this, not the real library, is what the name finds.
int tracel_incomplete_library() {
    return 1;
}

void* heif_context_alloc() {
    std::abort();
}
void heif_context_free(void*) {
    std::abort();
}
void* TIFFClientOpenExt() {
    std::abort();
}
void TIFFClose(void*) {
    std::abort();
}
}
