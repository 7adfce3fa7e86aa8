# SPDX-License-Identifier: GPL-3.0-or-later
# BMP (our own code) and GIF (giflib, libimagequant).
tracel_add_gtest(bmp_gif_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/bmp_gif_test.cpp
                 LIBS tracel_test_support ${GIF_LIBRARY})
target_include_directories(bmp_gif_test PRIVATE ${GIF_INCLUDE_DIR})
