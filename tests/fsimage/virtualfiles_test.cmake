# Driven by the fake data source of the test support library.
sv_add_gtest(${test_name} SOURCES ${src} LIBS fsimage sv_testsupport)
