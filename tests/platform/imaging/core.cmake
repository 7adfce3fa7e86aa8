# SPDX-License-Identifier: GPL-3.0-or-later
# The shared core of the imaging library (library.cpp, bitmap.cpp, decode.cpp,
# encoders.cpp, utf16.cpp, orientation.cpp, draw.cpp); reaches a few internals.
tracel_add_gtest(core_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/core_test.cpp LIBS tracel_test_support)
target_include_directories(core_test PRIVATE ${PROJECT_SOURCE_DIR}/platform/imaging/src)

# The encoders' gray row checks (internal, no library session needed).
tracel_add_gtest(gray_rows_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/gray_rows_test.cpp LIBS tracel_platform_imaging)
target_include_directories(gray_rows_test PRIVATE ${PROJECT_SOURCE_DIR}/platform/imaging/src)
tracel_add_gtest(rgb_rows_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/rgb_rows_test.cpp LIBS tracel_platform_imaging)

# Joining separately compressed deflate streams into one, judged by zlib's inflate.
tracel_add_gtest(deflate_join_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/deflate_join_test.cpp
  LIBS tracel_platform_imaging PkgConfig::ZLIB PkgConfig::DEFLATE)
target_include_directories(deflate_join_test PRIVATE ${PROJECT_SOURCE_DIR}/platform/imaging/src)
