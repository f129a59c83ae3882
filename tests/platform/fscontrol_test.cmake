# Linked with the failing heap.
sv_add_gtest(${test_name} SOURCES ${src} LIBS sv_testsupport sv_failing_heap platform base
  LINK_OPTIONS ${SV_FAILING_HEAP_LINK_OPTIONS})
