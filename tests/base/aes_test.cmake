sv_add_host_step(gen_aes_reference
  COMMAND ${SV_PYTHON} ${CMAKE_SOURCE_DIR}/tools/gen-aes-reference.py
          ${SV_TESTDATA}/aes_reference.txt
  FIXTURE aes_reference)
sv_add_gtest(${test_name} SOURCES ${src} LIBS base NEEDS aes_reference)
