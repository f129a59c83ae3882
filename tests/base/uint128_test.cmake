sv_add_host_step(gen_uint128_cases
  COMMAND ${SV_PYTHON} ${CMAKE_SOURCE_DIR}/tools/gen-uint128-cases.py
          ${SV_TESTDATA}/uint128_cases.txt
  FIXTURE uint128_data)
sv_add_gtest(${test_name} SOURCES ${src} LIBS base NEEDS uint128_data)
