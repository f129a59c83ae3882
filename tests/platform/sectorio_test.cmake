sv_add_gtest(${test_name} SOURCES ${src} LIBS sv_testsupport platform base)
