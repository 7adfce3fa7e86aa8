# SPDX-License-Identifier: GPL-3.0-or-later
# Gray pictures of one byte per pixel saved as the 24-bit pictures they stand for.
tracel_add_gtest(save_gray_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/save_gray_test.cpp
  LIBS tracel_test_support)
