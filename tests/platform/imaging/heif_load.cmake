# SPDX-License-Identifier: GPL-3.0-or-later
# libheif is opened on the first HEIF/AVIF decode instead of being linked.

# Decodes from several threads at once, each the process's first.
tracel_add_gtest(heif_load_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/heif_load_test.cpp
  LIBS tracel_test_support)

# A stand-in libheif missing most functions, found first through LD_LIBRARY_PATH:
# the library must refuse it whole, fail HEIF/AVIF with a status and go on
# decoding every other format.
get_target_property(_heif_soname tracel_platform_imaging TRACEL_LIBHEIF_SONAME)
set(_heif_stub_dir ${CMAKE_CURRENT_BINARY_DIR}/incomplete-libheif)
add_library(incomplete_libheif SHARED ${CMAKE_CURRENT_LIST_DIR}/incomplete_libheif.cpp)
target_link_libraries(incomplete_libheif PRIVATE tracel_warnings)
set_target_properties(incomplete_libheif PROPERTIES
  PREFIX "" SUFFIX "" OUTPUT_NAME "${_heif_soname}" LIBRARY_OUTPUT_DIRECTORY ${_heif_stub_dir})
tracel_add_gtest(heif_incomplete_library_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/heif_incomplete_library_test.cpp
  LIBS tracel_test_support ${CMAKE_DL_LIBS}
  ENVIRONMENT "LD_LIBRARY_PATH=${_heif_stub_dir}")
target_compile_definitions(heif_incomplete_library_test PRIVATE
  TRACEL_LIBHEIF_SONAME="${_heif_soname}")
add_dependencies(heif_incomplete_library_test incomplete_libheif)
