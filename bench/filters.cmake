# SPDX-License-Identifier: GPL-3.0-or-later
# The seven filters against a plain copy of their raster, the whole drawing
# sequence against a TurboJPEG decode, and the sequence's peak memory.
add_executable(bench_filters ${CMAKE_CURRENT_LIST_DIR}/filters_bench.cpp
                             ${CMAKE_CURRENT_LIST_DIR}/bench_photo.cpp)
target_link_libraries(bench_filters PRIVATE tracel_filters benchmark::benchmark
                                            PkgConfig::TURBOJPEG tracel_warnings)
target_compile_definitions(bench_filters PRIVATE
  TRACEL_SAMPLE_PHOTO="${PROJECT_SOURCE_DIR}/samples/chelsea.png")

add_executable(sequence_peak ${CMAKE_CURRENT_LIST_DIR}/sequence_peak.cpp
                             ${CMAKE_CURRENT_LIST_DIR}/bench_photo.cpp)
target_link_libraries(sequence_peak PRIVATE tracel_filters tracel_warnings)
target_compile_definitions(sequence_peak PRIVATE
  TRACEL_SAMPLE_PHOTO="${PROJECT_SOURCE_DIR}/samples/chelsea.png")
