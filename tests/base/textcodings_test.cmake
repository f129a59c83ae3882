sv_add_host_step(gen_textcodings_reference
  COMMAND ${SV_PYTHON} ${CMAKE_SOURCE_DIR}/tools/gen-textcodings-reference.py
          ${SV_TESTDATA}/textcodings_reference.txt
  FIXTURE textcodings_reference)
sv_add_gtest(${test_name} SOURCES ${src} LIBS base NEEDS textcodings_reference)
