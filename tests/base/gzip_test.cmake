# The test program writes gzip members into the test data folder; a host step
# then checks them with Debian's gzip and Python.
sv_add_gtest(${test_name} SOURCES ${src} LIBS base PROVIDES gzip_members)
sv_add_host_step(check_gzip_members
  COMMAND ${SV_PYTHON} ${CMAKE_SOURCE_DIR}/tools/check-gzip-members.py ${SV_TESTDATA}
  NEEDS gzip_members)
