# SPDX-License-Identifier: GPL-3.0-or-later
# The Python module: tracel.draw against the drawing sequence it wraps, and
# the Dask batch runner against tracel-cli -j.
if(TARGET tracel_python)
  find_package(Python3 REQUIRED COMPONENTS Interpreter Development.Embed)
  find_package(pybind11 CONFIG REQUIRED)
  add_executable(bench_python_draw ${CMAKE_CURRENT_LIST_DIR}/python_draw_bench.cpp
                                   ${CMAKE_CURRENT_LIST_DIR}/bench_photo.cpp
                                   ${CMAKE_CURRENT_LIST_DIR}/bench_support.cpp)
  target_link_libraries(bench_python_draw PRIVATE pybind11::embed tracel_filters
                                                  benchmark::benchmark tracel_warnings)
  # pybind11's headers trip GCC 12's null-dereference warning, as in the module.
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/python_draw_bench.cpp
                              PROPERTIES COMPILE_OPTIONS -Wno-null-dereference)
  target_compile_definitions(bench_python_draw PRIVATE
    TRACEL_SAMPLE_PHOTO="${PROJECT_SOURCE_DIR}/samples/chelsea.png"
    TRACEL_MAKE_PHOTO="$<TARGET_FILE:make_photo>"
    TRACEL_PYTHON_DIR="$<TARGET_FILE_DIR:tracel_python>/.."
    TRACEL_BENCH_DATA="${CMAKE_BINARY_DIR}/bench-data/python")
  add_dependencies(bench_python_draw tracel_python make_photo)

  add_executable(bench_batch ${CMAKE_CURRENT_LIST_DIR}/batch_bench.cpp
                             ${CMAKE_CURRENT_LIST_DIR}/bench_photo.cpp
                             ${CMAKE_CURRENT_LIST_DIR}/bench_support.cpp
                             ${CMAKE_CURRENT_LIST_DIR}/window_photos.cpp)
  target_link_libraries(bench_batch PRIVATE tracel_imaging tracel_drawing_files benchmark::benchmark
                                            tracel_warnings)
  target_compile_definitions(bench_batch PRIVATE
    TRACEL_SAMPLE_PHOTO="${PROJECT_SOURCE_DIR}/samples/chelsea.png"
    TRACEL_CLI="$<TARGET_FILE:tracel-cli>"
    TRACEL_PYTHON="${Python3_EXECUTABLE}"
    TRACEL_PYTHON_DIR="$<TARGET_FILE_DIR:tracel_python>/.."
    TRACEL_BENCH_DATA="${CMAKE_BINARY_DIR}/bench-data/batch")
  add_dependencies(bench_batch tracel_python tracel-cli)
endif()
