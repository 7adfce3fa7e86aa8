# SPDX-License-Identifier: GPL-3.0-or-later
# libheif and libtiff are opened on first use instead of being linked.

# First uses from several threads at once, and a load that failed for want of
# memory tried again (each test is a process of its own).
tracel_add_gtest(late_library_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/late_library_test.cpp
  LIBS tracel_test_support)

# A stand-in missing most functions, found first through LD_LIBRARY_PATH under
# the soname of libheif, then of libtiff: the library must refuse it whole,
# fail that library's formats with a status and go on with every other format.
foreach(_library heif tiff)
  string(TOUPPER "${_library}" _upper)
  get_target_property(_soname tracel_platform_imaging TRACEL_LIB${_upper}_SONAME)
  set(_stub_dir ${CMAKE_CURRENT_BINARY_DIR}/incomplete-lib${_library})
  add_library(incomplete_lib${_library} SHARED ${CMAKE_CURRENT_LIST_DIR}/incomplete_library.cpp)
  target_link_libraries(incomplete_lib${_library} PRIVATE tracel_warnings)
  set_target_properties(incomplete_lib${_library} PROPERTIES
    PREFIX "" SUFFIX "" OUTPUT_NAME "${_soname}" LIBRARY_OUTPUT_DIRECTORY ${_stub_dir})
  tracel_add_gtest(lib${_library}_incomplete_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/incomplete_library_test.cpp PREFIX "lib${_library}."
    LIBS tracel_test_support ${CMAKE_DL_LIBS}
    ENVIRONMENT "LD_LIBRARY_PATH=${_stub_dir}")
  target_compile_definitions(lib${_library}_incomplete_test PRIVATE
    TRACEL_STAND_IN_SONAME="${_soname}")
  add_dependencies(lib${_library}_incomplete_test incomplete_lib${_library})
endforeach()
