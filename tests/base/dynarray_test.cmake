# Linked with the failing heap, so that every failure path of the arrays and
# buffers runs.
sv_add_gtest(${test_name} SOURCES ${src} LIBS base sv_failing_heap
  LINK_OPTIONS ${SV_FAILING_HEAP_LINK_OPTIONS})
