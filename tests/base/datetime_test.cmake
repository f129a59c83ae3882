# Calendar fields, timestamps, "C"-locale texts and integer digits from
# Python's datetime and integer arithmetic, written before the test runs.
sv_add_host_step(gen_time_reference
  COMMAND ${SV_PYTHON} ${CMAKE_SOURCE_DIR}/tools/gen-time-reference.py
          ${SV_TESTDATA}/time_reference.txt
  FIXTURE time_reference)
sv_add_gtest(${test_name} SOURCES ${src} LIBS base NEEDS time_reference)
