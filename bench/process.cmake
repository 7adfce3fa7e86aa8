# Whole processes: tracel-cli drawing detailed photos of 1.5 to 192 megapixels
# against a decode-only process, and the tool that makes those photos.
add_executable(make_photo ${CMAKE_CURRENT_LIST_DIR}/make_photo.cpp ${CMAKE_CURRENT_LIST_DIR}/bench_photo.cpp)
target_link_libraries(make_photo PRIVATE tracel_imaging PkgConfig::TURBOJPEG tracel_warnings)
target_compile_definitions(make_photo PRIVATE
  TRACEL_SAMPLE_PHOTO="${PROJECT_SOURCE_DIR}/samples/chelsea.png")
