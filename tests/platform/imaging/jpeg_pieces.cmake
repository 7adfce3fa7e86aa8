# SPDX-License-Identifier: GPL-3.0-or-later
# JPEG files decoded in pieces at their restart markers, against the whole decode.
tracel_add_gtest(jpeg_pieces_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/jpeg_pieces_test.cpp
  LIBS tracel_restart_jpegs tracel_test_support)
target_include_directories(jpeg_pieces_test PRIVATE ${PROJECT_SOURCE_DIR}/platform/imaging/src)
