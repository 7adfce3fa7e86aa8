# SPDX-License-Identifier: GPL-3.0-or-later
# The window on Qt's offscreen platform: open-to-shown, mode switch and
# scrolled repaint against the drawing code alone, and its peak memory.
if(TRACEL_BUILD_GUI)
  add_library(tracel_bench_window STATIC ${CMAKE_CURRENT_LIST_DIR}/window_session.cpp
                                         ${CMAKE_CURRENT_LIST_DIR}/bench_photo.cpp)
  target_include_directories(tracel_bench_window PUBLIC ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(tracel_bench_window PUBLIC tracel_app PRIVATE tracel_warnings)
  target_compile_definitions(tracel_bench_window PRIVATE
    TRACEL_SAMPLE_PHOTO="${PROJECT_SOURCE_DIR}/samples/chelsea.png")

  add_executable(bench_window ${CMAKE_CURRENT_LIST_DIR}/window_bench.cpp)
  target_link_libraries(bench_window PRIVATE tracel_bench_window benchmark::benchmark
                                             tracel_warnings)
  add_executable(window_peak ${CMAKE_CURRENT_LIST_DIR}/window_peak.cpp)
  target_link_libraries(window_peak PRIVATE tracel_bench_window tracel_warnings)
endif()
