# SPDX-License-Identifier: GPL-3.0-or-later
# Encoder parameters: the default bytes kept, a quality for the lossy encoders.
tracel_add_gtest(encoder_parameters_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/encoder_parameters_test.cpp
  LIBS tracel_test_support)
