# SPDX-License-Identifier: GPL-3.0-or-later
# WebP saving: what a drawing costs, a save refused for want of memory, pictures read in place.
tracel_add_gtest(webp_encode_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/webp_encode_test.cpp
                 LIBS tracel_test_support)
