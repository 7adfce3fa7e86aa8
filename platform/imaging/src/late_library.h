// SPDX-License-Identifier: GPL-3.0-or-later
// Libraries opened with dlopen when first needed rather than linked (libheif,
// libtiff, and the codecs our libheif plugins drive): each brings a table of
// its functions, resolved whole or not at all.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>

#include "tracel/gdiplus_flat.h"

namespace tracel::imaging {

// Why a library could not be had.
enum class LoadFailure {
    None,
    Missing,      // the library, one of its own, or one of its functions is not there
    OutOfMemory,  // no memory for its mappings or the loader's allocations
};

// The library open for the life of the process (its functions are used until
// exit), or null with `failure` saying why not.
void* OpenLibrary(const char* soname, LoadFailure& failure);

// Closes a library found incomplete and says it is missing.
void CloseIncomplete(void* library, LoadFailure& failure);

// The address of an open library's symbol, or null.
void* ResolveSymbol(void* library, const char* name);

// One function of an open library; false when it has none of that name.
template <typename Function>
bool Resolve(void* library, const char* name, Function& function) {
    void* symbol = ResolveSymbol(library, name);
    if (symbol == nullptr) return false;
    // Conditionally supported in ISO C++, and guaranteed by POSIX for dlsym.
    function = reinterpret_cast<Function>(symbol);
    return true;
}

// `Api` with every function of `soname`, each resolved by `resolveAll`
// (true when all were found), or nothing with `failure` saying why.
template <typename Api>
std::optional<Api> LoadWhole(const char* soname, bool (*resolveAll)(void*, Api&),
                             LoadFailure& failure) {
    void* library = OpenLibrary(soname, failure);
    if (library == nullptr) return std::nullopt;
    Api api;
    if (!resolveAll(library, api)) {
        CloseIncomplete(library, failure);
        return std::nullopt;
    }
    return api;
}

// A library's function table, loaded by the first Get (concurrent first
// calls wait for one load). A missing library is remembered; one that could
// not be loaded for want of memory is tried again at the next Get.
template <typename Api>
class LateLibrary {
  public:
    using Load = std::optional<Api> (*)(LoadFailure&);
    constexpr LateLibrary(Load load, Gdiplus::Status missing) : load_(load), missing_(missing) {}

    // The table, or null with `status` saying why: the status given for a
    // missing library, or OutOfMemory.
    const Api* Get(Gdiplus::Status& status) {
        status = Gdiplus::Ok;
        if (const Api* loaded = loaded_.load(std::memory_order_acquire)) return loaded;
        const std::lock_guard<std::mutex> lock(mutex_);
        if (!api_ && !absent_) {
            LoadFailure failure = LoadFailure::None;
            api_ = load_(failure);
            if (!api_ && failure == LoadFailure::OutOfMemory) {
                status = Gdiplus::OutOfMemory;
                return nullptr;
            }
            absent_ = !api_;
            if (api_) loaded_.store(&*api_, std::memory_order_release);
        }
        if (!api_) status = missing_;
        return api_ ? &*api_ : nullptr;
    }

  private:
    Load load_;
    Gdiplus::Status missing_;
    std::mutex mutex_;
    std::optional<Api> api_;
    bool absent_ = false;
    std::atomic<const Api*> loaded_{nullptr};
};

}  // namespace tracel::imaging
