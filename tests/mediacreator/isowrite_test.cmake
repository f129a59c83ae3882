# ISO image writes beside the small sample core image.
sv_add_test_program(${test_name} SOURCES ${src}
  LIBS mediacreator sv_testsupport sv_payload_resources)
sv_add_core_runs(${test_name} small IsoWriteTest.*)
