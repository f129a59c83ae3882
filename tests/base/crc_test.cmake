sv_add_host_step(gen_crc_reference
  COMMAND ${SV_PYTHON} ${CMAKE_SOURCE_DIR}/tools/gen-crc-reference.py
          ${SV_TESTDATA}/crc_reference.txt
  FIXTURE crc_reference)
sv_add_gtest(${test_name} SOURCES ${src} LIBS base NEEDS crc_reference)
