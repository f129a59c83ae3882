# What Wine's reg tool shows for the processor and version keys, and what
# Linux says of the machine, taken in the test prefix before the test runs;
# once more in the prefix that pretends to be Windows 10 (prepared by the
# platform tests' version scenarios).
sv_add_wine_test(make_systeminfo_reference
  COMMAND ${SV_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/systeminfo_test.py
          ${SV_TESTDATA}/systeminfo/reference.txt
  PROVIDES systeminfo_reference)
sv_add_gtest(${test_name} SOURCES ${src} LIBS crashreport misclib platform base
             NEEDS systeminfo_reference)
get_property(_sv_win10_prefix GLOBAL PROPERTY SV_PREFIX_DIR_prefix_win10)
if(_sv_win10_prefix)
  sv_add_wine_test(make_systeminfo_reference_win10 PREFIX prefix_win10
    COMMAND ${SV_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/systeminfo_test.py
            ${SV_TESTDATA}/systeminfo/reference-win10.txt
    PROVIDES systeminfo_reference_win10)
  sv_add_wine_test(${test_name}_win10 COMMAND ${test_name} PREFIX prefix_win10
    ENV SV_SYSTEMINFO_REFERENCE=reference-win10.txt NEEDS systeminfo_reference_win10)
endif()
