# SPDX-License-Identifier: GPL-3.0-or-later
# The pixel-block pool. A binary of its own: it replaces operator new to
# refuse allocations around the paths that give blocks back.
tracel_add_gtest(pixel_pool_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/pixel_pool_test.cpp
                 LIBS tracel_test_support)
