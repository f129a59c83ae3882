# Uses the reference records of the text conversion test (fixture textconv_data).
sv_add_gtest(${test_name} SOURCES ${src} LIBS base NEEDS textconv_data)
