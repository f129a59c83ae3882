# Linked with the failing heap.
sv_add_gtest(${test_name} SOURCES ${src} LIBS fsimage sv_testsupport sv_failing_heap
  LINK_OPTIONS ${SV_FAILING_HEAP_LINK_OPTIONS})
