sv_add_host_step(gen_prime_cases
  COMMAND ${SV_PYTHON} ${CMAKE_SOURCE_DIR}/tools/gen-prime-cases.py
          ${SV_TESTDATA}/prime_cases.txt
  FIXTURE prime_data)
sv_add_gtest(${test_name} SOURCES ${src} LIBS base NEEDS prime_data)
