# TIFF, WebP and HEIF/AVIF codecs. The test writes its valid TIFF and WebP
# pictures with libtiff and libwebp from known values; HEIF files are fixtures.
tracel_add_gtest(tiff_webp_heif_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tiff_webp_heif_test.cpp
  LIBS tracel_test_support PkgConfig::TIFF PkgConfig::WEBP)
