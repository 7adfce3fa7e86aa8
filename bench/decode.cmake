# SPDX-License-Identifier: GPL-3.0-or-later
# 24-megapixel JPEG decode against TurboJPEG, JPEG files with restart markers
# decoded in pieces against whole, and the PNG save of a drawing.
add_executable(bench_decode ${CMAKE_CURRENT_LIST_DIR}/decode_bench.cpp ${CMAKE_CURRENT_LIST_DIR}/bench_photo.cpp)
target_link_libraries(bench_decode PRIVATE benchmark::benchmark tracel_platform_imaging PkgConfig::TURBOJPEG
                                           PkgConfig::JPEG PkgConfig::PNG tracel_filters tracel_imaging tracel_warnings)
target_compile_definitions(bench_decode PRIVATE TRACEL_SAMPLES_DIR="${PROJECT_SOURCE_DIR}/samples"
  TRACEL_SAMPLE_PHOTO="${PROJECT_SOURCE_DIR}/samples/chelsea.png")
