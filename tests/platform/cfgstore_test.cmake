include(${CMAKE_CURRENT_LIST_DIR}/cfgcommon_test.cmake)
sv_add_gtest(${test_name} SOURCES ${src} LIBS platform base NEEDS cfg_reference)
