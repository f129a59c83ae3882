sv_add_gtest(${test_name} SOURCES ${src} LIBS mediacreator sv_testsupport)
