// SPDX-License-Identifier: GPL-3.0-or-later
// Stands in for libheif with two of its functions and none of the rest, as a
// mismatched or broken install might: the imaging library must not use it.
// Both abort, so a loader that took the library anyway is caught in the act.
#include <cstdlib>

extern "C" {

// Lets the test see that this, not the real libheif, is what the name finds.
int tracel_incomplete_libheif() {
    return 1;
}

void* heif_context_alloc() {
    std::abort();
}
void heif_context_free(void*) {
    std::abort();
}
}
