sv_add_gtest(${test_name} SOURCES ${src} LIBS fsimage sv_testsupport)
