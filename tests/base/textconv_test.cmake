# Reference records from Python's codecs and unicodedata, written at test time;
# the string holder test reads them too.
sv_add_host_step(gen_textconv_reference
  COMMAND ${SV_PYTHON} ${CMAKE_SOURCE_DIR}/tools/gen-textconv-reference.py
          ${SV_TESTDATA}/textconv_reference.txt
  FIXTURE textconv_data)
sv_add_gtest(${test_name} SOURCES ${src} LIBS base NEEDS textconv_data)
