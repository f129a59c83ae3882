# Linked with the failing heap, so that the paths where a capture or piece
# list cannot grow run.
sv_add_gtest(${test_name} SOURCES ${src} LIBS base sv_failing_heap
  LINK_OPTIONS ${SV_FAILING_HEAP_LINK_OPTIONS})
