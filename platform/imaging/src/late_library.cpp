// SPDX-License-Identifier: GPL-3.0-or-later
#include "late_library.h"

#include <dlfcn.h>

#include <cstring>

namespace tracel::imaging {
namespace {

// True when dlopen failed for want of memory (its mappings or its own
// allocations), not because the library or one of its own is missing.
bool FailedForMemory(const char* why) {
    return why != nullptr &&
           (std::strstr(why, "memory") != nullptr || std::strstr(why, "map segment") != nullptr);
}

}  // namespace

void* OpenLibrary(const char* soname, LoadFailure& failure) {
    void* library = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    failure = library != nullptr           ? LoadFailure::None
              : FailedForMemory(dlerror()) ? LoadFailure::OutOfMemory
                                           : LoadFailure::Missing;
    return library;
}

void CloseIncomplete(void* library, LoadFailure& failure) {
    dlclose(library);
    failure = LoadFailure::Missing;
}

void* ResolveSymbol(void* library, const char* name) {
    return dlsym(library, name);
}

}  // namespace tracel::imaging
