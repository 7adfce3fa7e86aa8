# SPDX-License-Identifier: GPL-3.0-or-later
# Whole processes: tracel-cli drawing detailed photos of 1.5 to 192 megapixels
# against a decode-only process, and the tool that makes those photos.
add_executable(make_photo ${CMAKE_CURRENT_LIST_DIR}/make_photo.cpp ${CMAKE_CURRENT_LIST_DIR}/bench_photo.cpp)
target_link_libraries(make_photo PRIVATE tracel_imaging PkgConfig::TURBOJPEG tracel_warnings)
target_compile_definitions(make_photo PRIVATE
  TRACEL_SAMPLE_PHOTO="${PROJECT_SOURCE_DIR}/samples/chelsea.png")

add_executable(bench_process ${CMAKE_CURRENT_LIST_DIR}/process_bench.cpp
                             ${CMAKE_CURRENT_LIST_DIR}/bench_support.cpp)
target_link_libraries(bench_process PRIVATE benchmark::benchmark tracel_warnings)
target_compile_definitions(bench_process PRIVATE
  TRACEL_CLI="$<TARGET_FILE:tracel-cli>"
  TRACEL_MAKE_PHOTO="$<TARGET_FILE:make_photo>"
  TRACEL_BENCH_DATA="${CMAKE_BINARY_DIR}/bench-data/process")
add_dependencies(bench_process tracel-cli make_photo)
