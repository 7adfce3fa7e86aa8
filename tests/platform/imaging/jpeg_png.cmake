# SPDX-License-Identifier: GPL-3.0-or-later
# JPEG and PNG codecs: decode policy, bad input, orientation, encoders.
tracel_add_gtest(jpeg_png_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/jpeg_png_test.cpp
  LIBS tracel_test_support PkgConfig::JPEG PkgConfig::PNG)
