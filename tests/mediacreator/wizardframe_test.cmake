# Reads the program's texts and dialogs from its resources, linked in.
sv_add_gtest(${test_name} SOURCES ${src} LIBS mediacreator sv_testsupport sv_program_resources)
