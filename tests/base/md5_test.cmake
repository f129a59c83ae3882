sv_add_host_step(gen_md5_reference
  COMMAND ${SV_PYTHON} ${CMAKE_SOURCE_DIR}/tools/gen-md5-reference.py
          ${SV_TESTDATA}/md5_reference.txt
  FIXTURE md5_reference)
sv_add_gtest(${test_name} SOURCES ${src} LIBS base NEEDS md5_reference)
