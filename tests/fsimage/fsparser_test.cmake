include(${CMAKE_CURRENT_LIST_DIR}/recognizer_images.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/volume_images.cmake)
sv_add_gtest(${test_name} SOURCES ${src} LIBS fsimage sv_testsupport
             NEEDS recognizer_images volume_images)
