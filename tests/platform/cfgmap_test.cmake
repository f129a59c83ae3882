# Linked with the failing heap: freed blocks are overwritten, so a stale read shows.
include(${CMAKE_CURRENT_LIST_DIR}/cfgcommon_test.cmake)
sv_add_gtest(${test_name} SOURCES ${src} LIBS platform base sv_failing_heap NEEDS cfg_reference
  LINK_OPTIONS ${SV_FAILING_HEAP_LINK_OPTIONS})
