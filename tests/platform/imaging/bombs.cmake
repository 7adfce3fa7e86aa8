# SPDX-License-Identifier: GPL-3.0-or-later
# Files whose header claims more than their data holds, in every format.
tracel_add_gtest(bombs_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/bombs_test.cpp
                 LIBS tracel_test_support)
