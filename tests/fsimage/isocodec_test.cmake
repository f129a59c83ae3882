# Reference dates from Python's datetime, written at test time.
sv_add_host_step(gen_iso_dates
  COMMAND ${SV_PYTHON} ${CMAKE_SOURCE_DIR}/tools/gen-iso-dates.py ${SV_TESTDATA}/iso_dates.txt
  FIXTURE iso_dates)
sv_add_gtest(${test_name} SOURCES ${src} LIBS fsimage NEEDS iso_dates)
