# ICU's simple case mappings of every UTF-16 unit, written by a small host
# program built against the host's ICU when the tests run.
set(icu_case_dump ${CMAKE_BINARY_DIR}/dump-icu-cases)
sv_add_host_step(gen_icu_case_map
  COMMAND sh -c "cc -O1 -o '${icu_case_dump}' '${CMAKE_SOURCE_DIR}/tools/dump-icu-cases.c' $(pkg-config --cflags --libs icu-uc) && '${icu_case_dump}' > '${SV_TESTDATA}/icu_case_map.txt'"
  FIXTURE icu_case_map)
sv_add_gtest(${test_name} SOURCES ${src} LIBS base NEEDS icu_case_map)
