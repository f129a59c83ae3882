# Local times of a zone with daylight saving, from Python's zoneinfo; the test
# program runs with that zone as its time zone (Wine follows TZ).
set(zone_times_zone Europe/Berlin)
sv_add_host_step(gen_zone_times
  COMMAND ${SV_PYTHON} ${CMAKE_SOURCE_DIR}/tools/gen-zone-times.py
          ${zone_times_zone} 2005 2035 ${SV_TESTDATA}/zone_times.txt
  FIXTURE zone_times)
sv_add_gtest(${test_name} SOURCES ${src} LIBS base NEEDS zone_times)
set_property(TEST ${test_name} APPEND PROPERTY ENVIRONMENT "TZ=${zone_times_zone}")
