sv_add_test_program(${test_name} SOURCES ${src}
  LIBS mediacreator sv_testsupport sv_payload_resources sv_failing_heap
  LINK_OPTIONS ${SV_FAILING_HEAP_LINK_OPTIONS})
sv_add_core_runs(${test_name} small JobHeapSmall.*)
