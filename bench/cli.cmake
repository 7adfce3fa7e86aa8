# SPDX-License-Identifier: GPL-3.0-or-later
# tracel-cli -j N against -j 1 on a hundred 2-megapixel photos.
add_executable(bench_cli ${CMAKE_CURRENT_LIST_DIR}/bench_cli.cpp ${CMAKE_CURRENT_LIST_DIR}/bench_photo.cpp
                         ${CMAKE_CURRENT_LIST_DIR}/window_photos.cpp)
target_link_libraries(bench_cli PRIVATE tracel_imaging tracel_drawing_files benchmark::benchmark
                                        tracel_warnings)
target_compile_definitions(bench_cli PRIVATE
  TRACEL_CLI="$<TARGET_FILE:tracel-cli>"
  TRACEL_SAMPLE_PHOTO="${PROJECT_SOURCE_DIR}/samples/chelsea.png"
  TRACEL_BENCH_DATA="${CMAKE_BINARY_DIR}/bench-data/cli")
add_dependencies(bench_cli tracel-cli)
