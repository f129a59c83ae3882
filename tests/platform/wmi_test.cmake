# What Wine's own wmic tool reports for the properties the test reads, taken
# in the test prefix before the test runs.
sv_add_wine_test(make_wmi_reference
  COMMAND ${SV_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/wmi_test.py ${SV_TESTDATA}/wmi/reference.txt
  PROVIDES wmi_reference)
sv_add_gtest(${test_name} SOURCES ${src} LIBS platform base NEEDS wmi_reference)
