# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced by the WebAssembly builds (web/build-site, tests/web/build-kernel-test):
# Debian's emscripten environment, and the drawing core's sources and include
# folders. Expects $root (the project) and the native include folders in
# "$@"; those outside the project (the system's, TBB's) are not the
# WebAssembly build's.

# Debian's emscripten runs under Debian's python3 and needs its node-acorn.
export PATH="/usr/bin:$PATH"
export NODE_PATH="/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}"

core_sources=(
  "$root"/filters/src/{drawing_pass,gray_rule,row_kernels,sobel_edges,laplacian_edges}.cpp
  "$root"/filters/src/{blend_geometric_mean,quantize_by_histogram,clip_highlights}.cpp
  "$root"/filters/src/{binarize_otsu,portable_only,drawing_bands,row_source_drawing,streamed_drawing}.cpp
  "$root"/platform/imaging/src/{pixel_buffer,fault_injection,work_offers}.cpp
)
# The stand-in for TBB comes first: serial_tbb (one thread) or thread_tbb.
core_includes=(-I"$root/filters/src" -I"$root/platform/imaging/src")
for dir in "$@"; do
  case $dir in "$root"/*) core_includes+=(-I"$dir") ;; esac
done
