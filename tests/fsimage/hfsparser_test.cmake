# The Wine program compares what it reads with the tools' reports.
include(${CMAKE_CURRENT_LIST_DIR}/volume_images.cmake)
sv_add_gtest(${test_name} SOURCES ${src} LIBS fsimage sv_testsupport NEEDS volume_images)
