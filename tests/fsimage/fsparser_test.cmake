# Images made on the Linux side by tools/make-recognizer-fixtures.py.
if(NOT TEST make_recognizer_fixtures)
  sv_add_host_step(make_recognizer_fixtures
    COMMAND ${SV_PYTHON} ${CMAKE_SOURCE_DIR}/tools/make-recognizer-fixtures.py
            ${SV_TESTDATA}/recognizers
    FIXTURE recognizer_images)
endif()
sv_add_gtest(${test_name} SOURCES ${src} LIBS fsimage sv_testsupport NEEDS recognizer_images)
