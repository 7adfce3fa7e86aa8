# SPDX-License-Identifier: GPL-3.0-or-later
# 24-megapixel JPEG decode against TurboJPEG, and the PNG save of a drawing.
add_executable(bench_decode ${CMAKE_CURRENT_LIST_DIR}/decode_bench.cpp)
target_link_libraries(bench_decode PRIVATE benchmark::benchmark tracel_platform_imaging PkgConfig::TURBOJPEG
                                           PkgConfig::PNG tracel_filters tracel_warnings)
target_compile_definitions(bench_decode PRIVATE TRACEL_SAMPLES_DIR="${PROJECT_SOURCE_DIR}/samples")
