# Images made on the Linux side by tools/make-recognizer-fixtures.py, with
# what mkfs.fat, mtools, mkfs.exfat, xorriso and genisoimage report of them;
# made once for every recognizer test that needs them.
include_guard(GLOBAL)
sv_add_host_step(make_recognizer_fixtures
  COMMAND ${SV_PYTHON} ${CMAKE_SOURCE_DIR}/tools/make-recognizer-fixtures.py
          ${SV_TESTDATA}/recognizers
  FIXTURE recognizer_images)
