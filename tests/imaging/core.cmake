# The shared core of the imaging library (library.cpp, bitmap.cpp, decode.cpp,
# encoders.cpp, utf16.cpp, orientation.cpp, draw.cpp); reaches a few internals.
tracel_add_gtest(core_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/core_test.cpp LIBS tracel_test_support)
target_include_directories(core_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../../platform/imaging/src)

# The encoders' gray row checks (internal, no library session needed).
tracel_add_gtest(gray_rows_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/gray_rows_test.cpp LIBS tracel_platform_imaging)
target_include_directories(gray_rows_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../../platform/imaging/src)
