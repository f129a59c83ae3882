# Links a createSimpleIo of its own, which keeps the library's factory out.
sv_add_gtest(${test_name} SOURCES ${src} LIBS sv_testsupport platform base)
