# SPDX-License-Identifier: GPL-3.0-or-later
# Every encoder on drawings of detailed photos: our PNG against libpng's
# filter strategies for size, the other formats against the PNG for time,
# our run-length deflate against zlib's on the packed rows.
add_executable(bench_encode ${CMAKE_CURRENT_LIST_DIR}/encode_bench.cpp ${CMAKE_CURRENT_LIST_DIR}/bench_photo.cpp)
target_link_libraries(bench_encode PRIVATE tracel_filters tracel_drawing_files benchmark::benchmark
                                           PkgConfig::PNG PkgConfig::ZLIB tracel_warnings)
# Our run-length deflate is an internal of the imaging library.
target_include_directories(bench_encode PRIVATE ${PROJECT_SOURCE_DIR}/platform/imaging/src)
target_compile_definitions(bench_encode PRIVATE
  TRACEL_SAMPLE_PHOTO="${PROJECT_SOURCE_DIR}/samples/chelsea.png")

# The peak memory of a lossless WebP of a drawing, from its plane and from its 24-bit picture.
add_executable(webp_peak ${CMAKE_CURRENT_LIST_DIR}/webp_peak.cpp ${CMAKE_CURRENT_LIST_DIR}/bench_photo.cpp)
target_link_libraries(webp_peak PRIVATE tracel_filters tracel_drawing_files tracel_warnings)
target_compile_definitions(webp_peak PRIVATE
  TRACEL_SAMPLE_PHOTO="${PROJECT_SOURCE_DIR}/samples/chelsea.png")
