# SPDX-License-Identifier: GPL-3.0-or-later
# Every form the PNG encoder stores a gray picture in, read back by other
# decoders: libpng, Qt, Pillow and ImageMagick.
tracel_add_gtest(png_forms_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/png_forms_test.cpp
  LIBS tracel_test_support PkgConfig::PNG)
if(TRACEL_BUILD_GUI)
  target_link_libraries(png_forms_test PRIVATE Qt6::Gui)
  target_compile_definitions(png_forms_test PRIVATE TRACEL_WITH_QT=1)
endif()
