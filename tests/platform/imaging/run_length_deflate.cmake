# SPDX-License-Identifier: GPL-3.0-or-later
# Our run-length deflate encoder, judged by zlib's inflate and against zlib's
# own run-length strategy.
tracel_add_gtest(run_length_deflate_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/run_length_deflate_test.cpp
  LIBS tracel_platform_imaging PkgConfig::ZLIB)
target_include_directories(run_length_deflate_test PRIVATE ${PROJECT_SOURCE_DIR}/platform/imaging/src)
