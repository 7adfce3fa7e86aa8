# SPDX-License-Identifier: GPL-3.0-or-later
# TIFF, WebP and HEIF/AVIF codecs. The test writes its valid TIFF and WebP
# pictures with libtiff and libwebp from known values; HEIF files are fixtures.
tracel_add_gtest(tiff_webp_heif_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tiff_webp_heif_test.cpp
  LIBS tracel_test_support PkgConfig::TIFF PkgConfig::WEBP)

# Our HEVC and AV1 decoders for libheif against libheif's own.
tracel_add_gtest(heif_decoders_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/heif_decoders_test.cpp
  LIBS tracel_test_support PkgConfig::HEIF)

# The HEVC SPS reader that bounds HEIC decodes (an internal of the library).
tracel_add_gtest(heif_sps_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/heif_sps_test.cpp
  LIBS tracel_test_support)
target_include_directories(heif_sps_test PRIVATE ${PROJECT_SOURCE_DIR}/platform/imaging/src)
