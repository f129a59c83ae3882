# Reads the program's texts, dialogs and carried texts from its resources,
# linked in; the notices are compared with the file they were made from.
sv_add_gtest(${test_name} SOURCES ${src} LIBS mediacreator sv_testsupport sv_program_resources)
target_compile_definitions(${test_name} PRIVATE
  "SV_ART_DIR=\"Z:$<TARGET_PROPERTY:sv_program_resources,SV_ART_DIR>\"")
