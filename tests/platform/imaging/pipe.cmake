# SPDX-License-Identifier: GPL-3.0-or-later
# Pictures through a pipe, decoded as they arrive.
tracel_add_gtest(pipe_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/pipe_test.cpp
                 LIBS tracel_test_support PkgConfig::ZLIB)
target_compile_definitions(pipe_test PRIVATE TRACEL_SAMPLES_DIR="${PROJECT_SOURCE_DIR}/samples")
