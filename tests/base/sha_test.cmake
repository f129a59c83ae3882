sv_add_host_step(gen_sha_reference
  COMMAND ${SV_PYTHON} ${CMAKE_SOURCE_DIR}/tools/gen-sha-reference.py
          ${SV_TESTDATA}/sha_reference.txt
  FIXTURE sha_reference)
sv_add_gtest(${test_name} SOURCES ${src} LIBS base NEEDS sha_reference)
