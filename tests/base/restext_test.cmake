# Linked with the failing heap, so that failed copies and conversions run.
sv_add_gtest(${test_name} SOURCES ${src} LIBS base sv_failing_heap
  LINK_OPTIONS ${SV_FAILING_HEAP_LINK_OPTIONS})
